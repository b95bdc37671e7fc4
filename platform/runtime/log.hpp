#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"

namespace uvy::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_text(Level level);

struct Record {
  Level level;
  std::string target;
  std::string message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // `line` is the formatted record without its line feed.
  virtual void write(const Record& record, std::string_view line) = 0;
};

// The process's one logger. Records below Info are dropped before they are formatted.
class Logger {
 public:
  static Logger& instance();

  void add_sink(std::shared_ptr<Sink> sink);
  void remove_sink(const std::shared_ptr<Sink>& sink);
  // Drops every sink, the standard-output one included.
  void clear_sinks();
  void set_clock(runtime::WallClock clock);

  static constexpr bool enabled(Level level) { return level <= Level::Info; }
  void write(Level level, std::string_view target, std::string_view message);

 private:
  Logger();
  std::mutex mutex_;
  std::vector<std::shared_ptr<Sink>> sinks_;
  runtime::WallClock clock_;
};

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", date and time in UTC.
std::string format_line(std::int64_t now_ms, Level level, std::string_view target,
                        std::string_view message);

class StdoutSink final : public Sink {
 public:
  void write(const Record& record, std::string_view line) override;
};

// Appends to one file; when the next line would take the file past `max_bytes` the file is
// deleted and started afresh, so no older log is kept.
class FileSink final : public Sink {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 40000;
  explicit FileSink(std::filesystem::path path, std::uint64_t max_bytes = kDefaultMaxBytes);
  void write(const Record& record, std::string_view line) override;

 private:
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
};

// Keeps records in memory for tests.
class MemorySink final : public Sink {
 public:
  void write(const Record& record, std::string_view line) override;
  std::vector<Record> records() const;
  std::vector<std::string> lines() const;
  // Messages of the records with this target (all targets when empty).
  std::vector<std::string> messages(std::string_view target = {}) const;
  bool contains(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::string> lines_;
};

// Installs a MemorySink for the life of the object.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  MemorySink& sink() { return *sink_; }
  MemorySink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<MemorySink> sink_;
};

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format,
           Args&&... args) {
  if (!Logger::enabled(level)) return;
  Logger::instance().write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace uvy::log
