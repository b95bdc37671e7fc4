#include "app/updates/update_fetch.hpp"

#include <string_view>
#include <utility>

#include "app/config/build_settings.hpp"
#include "app/config/identity.hpp"
#include "uvy/app_config_build.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace uvy::app {

namespace {

class TransportFetch final : public shell::HttpFetch {
 public:
  explicit TransportFetch(std::shared_ptr<host::HttpTransport> transport)
      : transport_(std::move(transport)) {}

  boost::asio::awaitable<std::expected<shell::FetchResponse, shell::FetchError>> get(
      shell::FetchRequest request) override {
    host::HttpRequest out;
    out.method = host::HttpMethod::Get;
    out.url = std::move(request.url);
    for (auto& header : request.headers) out.headers.push_back(std::move(header));
    out.timeout = request.timeout;
    out.body_limit = request.body_limit;
    const std::uint64_t limit = request.body_limit;

    auto exchange = transport_->start(std::move(out));
    auto head = co_await exchange->read_head();
    if (!head) co_return std::unexpected(failure(head.error()));
    if (head->content_length && *head->content_length > limit) {
      co_return std::unexpected(shell::FetchError{shell::FetchError::Kind::TooLarge, "too large"});
    }
    shell::FetchResponse answer;
    answer.status = head->status;
    for (;;) {
      auto piece = co_await exchange->read_piece();
      if (!piece) co_return std::unexpected(failure(piece.error()));
      if (piece->empty()) break;
      if (piece->size() > limit - answer.body.size()) {
        co_return std::unexpected(
            shell::FetchError{shell::FetchError::Kind::TooLarge, "too large"});
      }
      answer.body += *piece;
    }
    co_return answer;
  }

 private:
  static shell::FetchError failure(const host::TransportError& error) {
    if (error.kind == host::TransportErrorKind::BodyTooLarge) {
      return {shell::FetchError::Kind::TooLarge, "too large"};
    }
    std::string text(host::transport_error_kind_name(error.kind));
    if (!error.detail.empty()) text += ": " + error.detail;
    return {shell::FetchError::Kind::Failed, std::move(text)};
  }

  std::shared_ptr<host::HttpTransport> transport_;
};

}  // namespace

std::shared_ptr<shell::HttpFetch> update_fetch(std::shared_ptr<host::HttpTransport> transport) {
  return std::make_shared<TransportFetch>(std::move(transport));
}

std::expected<std::shared_ptr<host::HttpTransport>, host::TransportError> update_transport(
    std::string extra_ca_file) {
  host::HttpTransportOptions options;
  options.user_agent = std::string(config::kPackageName) + "/" + std::string(config::kVersionText);
  // https only, but for a build whose feed is the dev service's plain http (updates are still
  // installed only with a valid signature).
  options.https_only = !std::string_view(build::kUpdateFeedOrigin).starts_with("http:");
  options.extra_ca_file = std::move(extra_ca_file);
  return host::HttpTransport::create(std::move(options));
}

shell::UpdaterOptions updater_options(std::shared_ptr<shell::HttpFetch> fetch) {
  auto target = config::update_target_for_this_build(std::string(config::kVersionText));
  shell::UpdaterOptions options;
  options.fetch = std::move(fetch);
  options.is_newer = [](std::string_view offered, std::string_view current) -> shell::Result<bool> {
    auto a = config::parse_semver(offered);
    if (!a) return std::unexpected(std::string(config::semver_error_text(a.error())));
    auto b = config::parse_semver(current);
    if (!b) return std::unexpected(std::string(config::semver_error_text(b.error())));
    return config::semver_newer(*a, *b);
  };
  options.target = std::move(target.target);
  options.arch = std::move(target.arch);
  options.current_version = std::move(target.current_version);
  return options;
}

shell::Plugin app_updater_plugin() {
  auto transport = update_transport();
  if (!transport) return shell::updater_plugin(updater_options(nullptr));
  return shell::updater_plugin(updater_options(update_fetch(std::move(*transport))));
}

}  // namespace uvy::app
