#include "platform/runtime/files.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace uvy::runtime {

std::error_code create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) std::filesystem::create_directories(parent, ec);
  if (ec) return ec;
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  const int error = errno;
  if (error == EEXIST && std::filesystem::is_directory(folder, ec)) return {};
  return std::error_code(error, std::generic_category());
}

}  // namespace uvy::runtime
