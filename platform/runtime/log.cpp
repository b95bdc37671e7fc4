#include "platform/runtime/log.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace uvy::log {

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

Logger::Logger() : clock_(runtime::system_wall_clock()) {
  sinks_.push_back(std::make_shared<StdoutSink>());
}

void Logger::add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void Logger::remove_sink(const std::shared_ptr<Sink>& sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

void Logger::clear_sinks() {
  std::lock_guard lock(mutex_);
  sinks_.clear();
}

void Logger::set_clock(runtime::WallClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void Logger::write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::lock_guard lock(mutex_);
  const Record record{level, std::string(target), std::string(message)};
  const std::string line = format_line(clock_(), level, target, message);
  for (const auto& sink : sinks_) sink->write(record, line);
}

std::string format_line(std::int64_t now_ms, Level level, std::string_view target,
                        std::string_view message) {
  const time_t seconds = static_cast<time_t>(now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0));
  tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                     level_text(level), message);
}

void StdoutSink::write(const Record&, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

FileSink::FileSink(std::filesystem::path path, std::uint64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

void FileSink::write(const Record&, std::string_view line) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  if (!ec && size > 0 && size + line.size() + 1 > max_bytes_) std::filesystem::remove(path_, ec);
  // The log names the applications and hosts the user visited: readable by the user alone.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void MemorySink::write(const Record& record, std::string_view line) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  lines_.emplace_back(line);
}

std::vector<Record> MemorySink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> MemorySink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> MemorySink::messages(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (target.empty() || r.target == target) out.push_back(r.message);
  }
  return out;
}

bool MemorySink::contains(std::string_view message) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [&](const Record& r) { return r.message == message; });
}

void MemorySink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  lines_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<MemorySink>()) {
  Logger::instance().add_sink(sink_);
}

ScopedCapture::~ScopedCapture() { Logger::instance().remove_sink(sink_); }

}  // namespace uvy::log
