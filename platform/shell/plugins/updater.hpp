#pragma once

// 10. Updater: asks the update endpoint for a newer release, downloads it, checks its minisign
// signature against the configured public key, and puts the new program in place of the running
// one. Its settings come from the "updater" plugin entry: {"endpoints": [template, ...],
// "pubkey": base64 of the public-key file, ...}. HTTP goes through a fetch interface the
// application supplies, so the shell needs no HTTP client of its own.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/plugins/minisign.hpp"

namespace uvy::shell {

struct FetchRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The answer's body may not pass this many bytes.
  std::uint64_t body_limit = 0;
  std::chrono::milliseconds timeout{30000};
};

struct FetchResponse {
  std::uint16_t status = 0;
  std::string body;
};

struct FetchError {
  enum class Kind : std::uint8_t { TooLarge, Failed };
  Kind kind = Kind::Failed;
  std::string text;
};

// One GET with verified TLS and no redirects.
class HttpFetch {
 public:
  virtual ~HttpFetch() = default;
  virtual boost::asio::awaitable<std::expected<FetchResponse, FetchError>> get(
      FetchRequest request) = 0;
};

// True when `offered` is a newer version than `current`; an error text when either is no
// version.
using VersionNewer =
    std::function<Result<bool>(std::string_view offered, std::string_view current)>;

struct UpdaterOptions {
  std::shared_ptr<HttpFetch> fetch;
  VersionNewer is_newer;
  std::string target;  // "{{target}}": the operating system
  std::string arch;    // "{{arch}}": the processor architecture
  // "{{current_version}}"; the configuration's version when unset.
  std::optional<std::string> current_version;
  // The program file that an installation replaces; the running program's file when unset.
  std::optional<std::filesystem::path> executable;
  std::uint64_t max_manifest_bytes = 64 * 1024;
  std::uint64_t max_download_bytes = 512ull * 1024 * 1024;
  std::chrono::milliseconds check_timeout{30000};
  std::chrono::milliseconds download_timeout{600000};
};

// An update the endpoint offered.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
};

inline constexpr std::string_view kUpdaterLogTarget = "uvy_shell::updater";
inline constexpr std::string_view kNoContentText = "update endpoint returned 204 No Content";
inline constexpr std::string_view kBadStatusText =
    "update endpoint did not respond with a successful status code";

struct UpdaterState;

class Updater {
 public:
  Updater(std::shared_ptr<const UpdaterState> state, minisign::PublicKey key);

  // No update (none newer, or a 204), an update, or an error. Endpoints are asked in order until
  // one answers with an update or no update.
  boost::asio::awaitable<Result<std::optional<Update>>> check() const;
  // The update's bytes, only once their signature verified.
  boost::asio::awaitable<Result<std::vector<std::uint8_t>>> download(const Update& update) const;
  // Verifies again, then writes the new program beside the old one, syncs it, gives it the old
  // one's mode and renames it over the old one. Blocking file work.
  Result<void> install(const Update& update, std::span<const std::uint8_t> bytes) const;

  const std::filesystem::path& executable() const;

 private:
  std::shared_ptr<const UpdaterState> state_;
  minisign::PublicKey key_;
};

struct UpdaterState {
  UpdaterOptions options;
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::filesystem::path executable;
};

// Takes its settings at setup; whether they are usable shows when an updater is built.
Plugin updater_plugin(UpdaterOptions options);

// An updater from the plugin's state; fails when the plugin is missing, no endpoint is
// configured or the public key is unusable.
Result<Updater> build_updater(const AppHandle& app);

// The template with "{{target}}", "{{arch}}" and "{{current_version}}" replaced, in one pass.
std::string fill_update_url(std::string_view url_template, std::string_view target,
                            std::string_view arch, std::string_view current_version);

// Reads a manifest {"version", "date"?, "notes"?, "url", "signature"}; duplicate keys are
// refused, unknown ones ignored.
Result<Update> parse_update_manifest(std::string_view body);

// Restarts into the installed program (the exit hooks run first). Returns only on failure.
Result<void> restart_into_update(const AppHandle& app);

}  // namespace uvy::shell
