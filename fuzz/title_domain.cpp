// The site host of a window title: a plain lower-case registrable host that reads back as itself,
// through the title reader, the WHATWG host reader and Boost.URL alike.
#include <boost/url/parse.hpp>

#include "core/rules/title_domain.hpp"
#include "core/rules/url_host.hpp"
#include "fuzz/support/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  const auto domain = rules::domain_from_title(fuzz::as_text(data, size));
  if (!domain) return 0;
  FUZZ_CHECK(!domain->empty() && domain->size() <= 253);
  FUZZ_CHECK(domain->find('.') != std::string::npos && domain->back() != '.');
  for (const char c : *domain) {
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
  }
  // One leading "www." goes per reading: "www.www.a.et" reads as "www.a.et", which reads as "a.et".
  if (!domain->starts_with("www.")) FUZZ_CHECK(rules::domain_from_title(*domain) == domain);
  const std::string address = "https://" + *domain + "/";
  FUZZ_CHECK((rules::http_url_host(address) == rules::UrlHost{rules::HostKind::Domain, *domain}));
  // Starts with "https://", so Boost.URL's debug assertion on texts without an authority is out
  // of reach.
  const auto parsed = boost::urls::parse_uri(address);
  FUZZ_CHECK(parsed.has_value());
  // Boost.URL 1.81 ends a host early after a leading IPv4 address ("3.6.3.6.m" is host
  // "3.6.3.6" and path ".m/"): such a reading is no URL and is not compared.
  if (parsed->encoded_path() == "/") FUZZ_CHECK(parsed->encoded_host() == *domain);
  return 0;
}
