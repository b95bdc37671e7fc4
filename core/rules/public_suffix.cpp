#include "core/rules/public_suffix.hpp"

#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace uvy::rules {

namespace {

constexpr const char* kListFiles[] = {
    "/usr/share/publicsuffix/public_suffix_list.dafsa",
    "/usr/share/publicsuffix/public_suffix_list.dat",
};

const psl_ctx_t* load_suffix_list() {
  for (const char* file : kListFiles) {
    if (const psl_ctx_t* list = psl_load_file(file)) return list;
  }
  // libpsl's own copy keeps hosts working where the system list is missing.
  return psl_builtin();
}

// Loaded once and never freed: a detached thread may still look hosts up while the process ends.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = load_suffix_list();
  return list;
}

PublicSuffix look_up(const psl_ctx_t* list, const std::string& name) {
  // The longest suffix nobody can register, which the implicit "*" rule may have supplied.
  const char* suffix = psl_unregistrable_domain(list, name.c_str());
  if (suffix == nullptr) return {};
  return {std::strlen(suffix),
          psl_is_public_suffix2(list, suffix, PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0};
}

// The list never changes while the process runs, and a browser window shows the same host (and
// its name without "www.") sample after sample, so the last few answers of this thread are kept.
struct RecentAnswers {
  static constexpr std::size_t kSize = 4;
  std::array<std::pair<std::string, PublicSuffix>, kSize> answers;
  std::size_t filled = 0;
  std::size_t next = 0;
};

}  // namespace

PublicSuffix public_suffix(std::string_view host) {
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr || host.empty()) return {};
  thread_local RecentAnswers recent;
  for (std::size_t i = 0; i < recent.filled; ++i) {
    if (recent.answers[i].first == host) return recent.answers[i].second;
  }
  auto& slot = recent.answers[recent.next];
  slot.first.assign(host);
  slot.second = look_up(list, slot.first);
  recent.next = (recent.next + 1) % RecentAnswers::kSize;
  recent.filled = std::min(recent.filled + 1, RecentAnswers::kSize);
  return slot.second;
}

bool has_registrable_name(std::string_view host) {
  const PublicSuffix suffix = public_suffix(host);
  return suffix.from_rule && host.size() >= suffix.length + 2;
}

}  // namespace uvy::rules
