#include "platform/shell/plugins/log_setup.hpp"

#include <system_error>

#include "platform/runtime/files.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::shell {

std::expected<std::filesystem::path, std::string> install_logging(const LogSettings& settings) {
  const std::error_code ec = runtime::create_private_folder(settings.folder);
  if (ec) return std::unexpected("creating the log folder: " + ec.message());
  const auto file = settings.folder / (settings.file_stem + ".log");
  auto& logger = log::Logger::instance();
  logger.clear_sinks();
  logger.add_sink(std::make_shared<log::StdoutSink>());
  logger.add_sink(std::make_shared<log::FileSink>(file, settings.max_file_bytes));
  return file;
}

}  // namespace uvy::shell
