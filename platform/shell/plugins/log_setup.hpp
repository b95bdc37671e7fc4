#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace uvy::shell {

struct LogSettings {
  std::filesystem::path folder;  // the application's log folder
  std::string file_stem;         // the application's name; the file is "<stem>.log"
  std::uint64_t max_file_bytes = 40000;
};

// Sets the process's logger up: standard output first, then the log file, which is deleted and
// started afresh when full. Answers the file's path.
std::expected<std::filesystem::path, std::string> install_logging(const LogSettings& settings);

}  // namespace uvy::shell
