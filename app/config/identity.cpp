#include "app/config/identity.hpp"

#include <algorithm>
#include <charconv>

namespace uvy::app::config {

// Defined in the source generated from default_icon.rgba.
extern const std::uint8_t kDefaultIconRgba[];
extern const std::size_t kDefaultIconRgbaSize;

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, SemVerError> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) {
    return std::unexpected(SemVerError::BadNumber);
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(SemVerError::BadNumber);
  }
  return value;
}

std::expected<std::vector<std::string>, SemVerError> parse_identifiers(std::string_view text,
                                                                       bool numeric_rules) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) {
      return std::unexpected(SemVerError::BadIdentifier);
    }
    // Numeric pre-release identifiers compare by value, so "01" would be ambiguous.
    if (numeric_rules && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return std::unexpected(SemVerError::BadIdentifier);
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a);
  bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros a longer number is a larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string_view semver_error_text(SemVerError error) {
  switch (error) {
    case SemVerError::Empty:
      return "empty version";
    case SemVerError::BadNumber:
      return "invalid version number";
    case SemVerError::BadIdentifier:
      return "invalid version identifier";
    case SemVerError::Shape:
      return "version is not MAJOR.MINOR.PATCH";
  }
  return "invalid version";
}

std::expected<SemVer, SemVerError> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected(SemVerError::Empty);
  SemVer out;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    out.build = std::move(*build);
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    out.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&out.major, &out.minor, &out.patch};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::unexpected(SemVerError::Shape);
    auto number = parse_number(core.substr(start, last ? dot : dot - start));
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&out](char lead, const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += parts[i];
    }
  };
  join('-', pre_release);
  join('+', build);
  return out;
}

RawImage default_window_icon() {
  return RawImage{std::span<const std::uint8_t>(kDefaultIconRgba, kDefaultIconRgbaSize),
                  kDefaultIconSide, kDefaultIconSide};
}

}  // namespace uvy::app::config
