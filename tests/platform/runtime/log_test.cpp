#include "platform/runtime/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace uvy::log {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(LogFormat, LineLayoutInUtc) {
  // 2024-03-05T07:08:09.999Z
  EXPECT_EQ(format_line(1709622489999, Level::Warn, "uvy_host::session", "refresh lost"),
            "[2024-03-05][07:08:09][uvy_host::session][WARN] refresh lost");
  EXPECT_EQ(format_line(0, Level::Error, "t", "m"), "[1970-01-01][00:00:00][t][ERROR] m");
  EXPECT_EQ(format_line(-1, Level::Info, "t", "m"), "[1969-12-31][23:59:59][t][INFO] m");
}

TEST(LogLevels, DebugAndTraceAreDropped) {
  ScopedCapture capture;
  info("uvy_desktop_lib", "kept {}", 1);
  warn("uvy_desktop_lib", "kept {}", 2);
  error("uvy_desktop_lib", "kept {}", 3);
  debug("uvy_desktop_lib", "dropped");
  write(Level::Trace, "uvy_desktop_lib", "dropped");
  EXPECT_EQ(capture->messages(), (std::vector<std::string>{"kept 1", "kept 2", "kept 3"}));
}

TEST(LogFile, FullFileIsDeletedAndStartedAfresh) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("uvy-log-test-" + std::to_string(getpid()) + ".log");
  std::filesystem::remove(path);
  FileSink sink(path, 40000);
  const Record record{Level::Info, "t", ""};
  const std::string line(99, 'a');  // 100 bytes with its line feed
  for (int i = 0; i < 400; ++i) sink.write(record, line);
  EXPECT_EQ(std::filesystem::file_size(path), 40000u);
  sink.write(record, "fresh");
  EXPECT_EQ(read_file(path), "fresh\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace uvy::log
