// What a later launch hands to the running copy, and the links it carries: the launch message,
// the "uvy:" links among its arguments, the sign-in token of a link, and the pages the front end
// asks the browser to open. Boost.URL reads the same links as a second reader.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app/commands_ui/external_links.hpp"
#include "app/commands_ui/sign_in_commands.hpp"
#include "core/rules/url_host.hpp"
#include "core/text/utf.hpp"
#include "fuzz/support/check.hpp"
#include "platform/shell/plugins/deep_link.hpp"
#include "platform/shell/plugins/single_instance.hpp"

namespace {

using namespace uvy;

void check_sign_in_link(std::string_view link) {
  const auto token = app::sign_in_link_token(link);
  if (!token) return;
  FUZZ_CHECK(shell::is_scheme_url(link, "uvy"));
  FUZZ_CHECK(token->size() >= 32 && token->size() <= 128);
  // Only where the link has an authority: Boost.URL's debug build asserts on some texts
  // without one.
  if (!fuzz::has_scheme_and_authority(link)) return;
  const auto parsed = boost::urls::parse_uri(link);
  if (!parsed || parsed->encoded_query().contains('+')) return;
  // Boost.URL 1.81 reads "auth:x1/verify" as host "auth", an empty port and the path
  // "x1/verify", which is no URL: only links whose port is digits are compared.
  if (!parsed->encoded_path().starts_with('/')) return;
  FUZZ_CHECK(parsed->host() == "auth" && parsed->path() == "/verify");
  // An empty pair ("&&") counts for neither reader.
  std::size_t pairs = 0;
  for (const auto& param : parsed->params()) {
    if (param.key.empty() && !param.has_value) continue;
    ++pairs;
    FUZZ_CHECK(param.key == "token" && param.value == *token);
  }
  FUZZ_CHECK(pairs == 1);
}

void check_external(std::string_view url) {
  constexpr std::string_view kServiceHost = "api.uvy.app";
  const auto allowed = app::external_url_allowed(url, kServiceHost);
  if (!allowed) return;
  // The browser reads the same host that was checked, and the text handed over is already in
  // its final form.
  const auto browser = rules::http_url_host(*allowed);
  FUZZ_CHECK(browser.has_value());
  const std::string checked = app::url_host(*allowed);
  FUZZ_CHECK(browser->text == checked);
  FUZZ_CHECK(app::external_url_allowed(*allowed, kServiceHost) == allowed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_sign_in_link(text);
  check_external(text);

  const auto launch = shell::decode_launch(text);
  if (!launch) return 0;
  // Encoded again (framed), the launch reads back the same when its texts are UTF-8.
  const std::string framed = shell::encode_launch(*launch);
  FUZZ_CHECK(framed.size() >= 4);
  const auto again = shell::decode_launch(std::string_view(framed).substr(4));
  FUZZ_CHECK(again && again->args.size() == launch->args.size());
  bool utf8 = text::is_valid_utf8(launch->cwd);
  for (const auto& arg : launch->args) utf8 = utf8 && text::is_valid_utf8(arg);
  if (utf8) FUZZ_CHECK(*again == *launch);

  const auto links = shell::deep_link_urls(launch->args, "uvy");
  FUZZ_CHECK(links.size() <= (launch->args.empty() ? 0 : launch->args.size() - 1));
  for (const auto& link : links) {
    FUZZ_CHECK(shell::is_scheme_url(link, "uvy"));
    check_sign_in_link(link);
  }
  return 0;
}
