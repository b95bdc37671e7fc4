#include "core/rules/app_names.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"
#include "core/text/utf.hpp"

namespace uvy::rules {

std::string normalize_app_name(std::string_view name) {
  // Lower-casing can change the byte length, so the suffix and prefix tests look at its result.
  std::string out = text::to_lower(text::trim_white_space(name));
  if (out.size() >= 4 && out.ends_with(".exe")) out.resize(out.size() - 4);
  if (out.size() >= 4 && out.starts_with("www.")) out.erase(0, 4);
  return out;
}

std::string app_key_from_name(std::string_view name) {
  std::string key = normalize_app_name(name);
  key.resize(text::truncate_utf16(key, kAppKeyMaxUnits).size());
  return key;
}

bool is_meeting_app(std::string_view name) {
  return std::ranges::find(kMeetingApps, normalize_app_name(name)) != kMeetingApps.end();
}

bool is_browser_app(std::string_view name) {
  return std::ranges::find(kBrowserApps, normalize_app_name(name)) != kBrowserApps.end();
}

bool host_within(std::string_view host, std::string_view domain) {
  if (host.size() == domain.size()) return host == domain;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_meeting_site(std::string_view host) {
  return std::ranges::any_of(kMeetingSites,
                             [host](std::string_view site) { return host_within(host, site); });
}

}  // namespace uvy::rules
