#include "platform/shell/plugins/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json/reader.hpp"
#include "platform/runtime/log.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace uvy::shell {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string errno_text() { return std::strerror(errno); }

constexpr json::Field kManifestFields[] = {
    {"version", json::FieldRule::Required},   {"date", json::FieldRule::Optional},
    {"notes", json::FieldRule::Optional},     {"url", json::FieldRule::Required},
    {"signature", json::FieldRule::Required},
};
constexpr json::RecordShape kManifestShape{"UpdateManifest", kManifestFields,
                                           json::UnknownFields::Ignore};

Result<std::vector<std::string>> read_endpoints(const Json& settings) {
  if (!settings.is_object() || !settings.contains("endpoints") ||
      !settings["endpoints"].is_array() || settings["endpoints"].empty()) {
    return fail("the updater has no endpoints configured");
  }
  std::vector<std::string> out;
  for (const auto& entry : settings["endpoints"]) {
    if (!entry.is_string()) return fail("an updater endpoint is not a text");
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// Closes the descriptor and removes the temporary file unless the rename took it.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  bool renamed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("couldn't write the new program: " + errno_text());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> replace_program(const std::filesystem::path& program,
                             std::span<const std::uint8_t> bytes) {
  struct stat old_stat {};
  if (::stat(program.c_str(), &old_stat) != 0) {
    return fail("couldn't read the program file " + program.string() + ": " + errno_text());
  }
  auto folder = program.parent_path();
  TempFile temp;
  std::string name = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  temp.fd = ::mkstemp(name.data());
  if (temp.fd < 0) return fail("couldn't create the new program beside the old: " + errno_text());
  temp.path = name;
  if (auto written = write_all(temp.fd, bytes); !written) return written;
  if (::fchmod(temp.fd, old_stat.st_mode & 07777) != 0) {
    return fail("couldn't give the new program its mode: " + errno_text());
  }
  if (::fsync(temp.fd) != 0) return fail("couldn't sync the new program: " + errno_text());
  if (::close(std::exchange(temp.fd, -1)) != 0) {
    return fail("couldn't close the new program: " + errno_text());
  }
  if (::rename(temp.path.c_str(), program.c_str()) != 0) {
    return fail("couldn't put the new program in place: " + errno_text());
  }
  temp.renamed = true;
  // The rename itself lasts only once the folder is synced.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string fill_update_url(std::string_view url_template, std::string_view target,
                            std::string_view arch, std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> fills[] = {
      {"{{target}}", target}, {"{{arch}}", arch}, {"{{current_version}}", current_version}};
  std::string out;
  for (std::size_t i = 0; i < url_template.size();) {
    bool replaced = false;
    for (const auto& [placeholder, value] : fills) {
      if (url_template.substr(i).starts_with(placeholder)) {
        out += value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += url_template[i++];
  }
  return out;
}

Result<Update> parse_update_manifest(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail("invalid update manifest: " + value.error().message);
  auto record = json::read_record(*value, kManifestShape);
  if (!record) return fail("invalid update manifest: " + record.error().message);
  Update update;
  auto version = record->get<std::string>(0);
  auto date = record->get<std::optional<std::string>>(1);
  auto notes = record->get<std::optional<std::string>>(2);
  auto url = record->get<std::string>(3);
  auto signature = record->get<std::string>(4);
  for (const json::JsonError* error :
       {version ? nullptr : &version.error(), date ? nullptr : &date.error(),
        notes ? nullptr : &notes.error(), url ? nullptr : &url.error(),
        signature ? nullptr : &signature.error()}) {
    if (error != nullptr) return fail("invalid update manifest: " + error->message);
  }
  update.version = std::move(*version);
  update.date = std::move(*date);
  update.notes = std::move(*notes);
  update.download_url = std::move(*url);
  update.signature = std::move(*signature);
  return update;
}

Updater::Updater(std::shared_ptr<const UpdaterState> state, minisign::PublicKey key)
    : state_(std::move(state)), key_(key) {}

const std::filesystem::path& Updater::executable() const { return state_->executable; }

boost::asio::awaitable<Result<std::optional<Update>>> Updater::check() const {
  const auto& options = state_->options;
  std::string last_error = "the updater has no endpoints configured";
  for (const auto& endpoint : state_->endpoints) {
    FetchRequest request;
    request.url = fill_update_url(endpoint, options.target, options.arch, state_->current_version);
    request.headers = {{"Accept", "application/json"}};
    request.body_limit = options.max_manifest_bytes;
    request.timeout = options.check_timeout;
    auto answer = co_await options.fetch->get(std::move(request));
    if (!answer) {
      last_error = answer.error().kind == FetchError::Kind::TooLarge
                       ? std::string("the update manifest is too large")
                       : "update endpoint request failed: " + answer.error().text;
      log::error(kUpdaterLogTarget, "{}", last_error);
      continue;
    }
    if (answer->status == 204) {
      log::debug(kUpdaterLogTarget, "{}", kNoContentText);
      co_return std::optional<Update>{};
    }
    if (answer->status < 200 || answer->status > 299) {
      log::error(kUpdaterLogTarget, "{}", kBadStatusText);
      last_error = std::string(kBadStatusText);
      continue;
    }
    auto update = parse_update_manifest(answer->body);
    if (!update) {
      log::error(kUpdaterLogTarget, "{}", update.error());
      last_error = std::move(update.error());
      continue;
    }
    auto newer = options.is_newer(update->version, state_->current_version);
    if (!newer) co_return std::unexpected("update version: " + newer.error());
    if (!*newer) co_return std::optional<Update>{};
    update->current_version = state_->current_version;
    co_return std::optional<Update>(std::move(*update));
  }
  co_return std::unexpected(std::move(last_error));
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> Updater::download(
    const Update& update) const {
  const auto& options = state_->options;
  // Checked before the download, so a malformed signature costs no transfer.
  auto signature = minisign::decode_signature(update.signature);
  if (!signature) co_return std::unexpected(std::move(signature.error()));
  FetchRequest request;
  request.url = update.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.body_limit = options.max_download_bytes;
  request.timeout = options.download_timeout;
  auto answer = co_await options.fetch->get(std::move(request));
  if (!answer) {
    if (answer.error().kind == FetchError::Kind::TooLarge) {
      co_return std::unexpected(
          fmt::format("the update download is larger than {} bytes", options.max_download_bytes));
    }
    co_return std::unexpected("the update download failed: " + answer.error().text);
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(
        fmt::format("the update download answered with status {}", answer->status));
  }
  if (answer->body.size() > options.max_download_bytes) {
    co_return std::unexpected(
        fmt::format("the update download is larger than {} bytes", options.max_download_bytes));
  }
  std::vector<std::uint8_t> bytes(answer->body.begin(), answer->body.end());
  auto verified = minisign::verify(key_, *signature, bytes);
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  co_return bytes;
}

Result<void> Updater::install(const Update& update, std::span<const std::uint8_t> bytes) const {
  auto signature = minisign::decode_signature(update.signature);
  if (!signature) return fail(std::move(signature.error()));
  if (auto verified = minisign::verify(key_, *signature, bytes); !verified) return verified;
  return replace_program(state_->executable, bytes);
}

Plugin updater_plugin(UpdaterOptions options) {
  // The options move into the managed state, so the HTTP client goes with the managed states,
  // before the runtime its answers are posted to.
  return Plugin("updater").setup(
      [options = std::move(options)](AppHandle& app) mutable -> Result<void> {
        auto state = std::make_shared<UpdaterState>();
        state->options = std::move(options);
        Json settings = app.config().plugin("updater");
        if (auto endpoints = read_endpoints(settings)) state->endpoints = std::move(*endpoints);
        if (settings.is_object() && settings.contains("pubkey") && settings["pubkey"].is_string()) {
          state->pubkey = settings["pubkey"].get<std::string>();
        }
        state->current_version = state->options.current_version.value_or(app.config().version);
        if (const auto& executable = state->options.executable) {
          std::error_code error;
          auto resolved = std::filesystem::canonical(*executable, error);
          state->executable = error ? *executable : resolved;
        } else {
          // Resolved now: once the file is replaced the link names the old, deleted one.
          std::error_code error;
          state->executable = std::filesystem::read_symlink("/proc/self/exe", error);
        }
        app.manage(std::move(state));
        return {};
      });
}

Result<Updater> build_updater(const AppHandle& app) {
  auto state = app.try_state<UpdaterState>();
  if (!state) return fail("the updater plugin is not set up");
  if (state->endpoints.empty()) return fail("the updater has no endpoints configured");
  if (!state->options.fetch || !state->options.is_newer) {
    return fail("the updater has no HTTP client or version order");
  }
  if (state->pubkey.empty()) return fail("the updater has no public key configured");
  auto key = minisign::decode_public_key(state->pubkey);
  if (!key) return fail(std::move(key.error()));
  if (state->executable.empty()) return fail("the program file to update is unknown");
  return Updater(std::move(state), *key);
}

Result<void> restart_into_update(const AppHandle& app) {
  auto state = app.try_state<UpdaterState>();
  if (!state || state->executable.empty()) return app.restart();
  return app.restart(state->executable);
}

}  // namespace uvy::shell
