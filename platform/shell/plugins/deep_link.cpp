#include "platform/shell/plugins/deep_link.hpp"

namespace uvy::shell {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_scheme_url(std::string_view text, std::string_view scheme) {
  if (text.size() <= scheme.size() + 1 || text[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(text[i]) != lower(scheme[i])) return false;
  }
  return true;
}

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        std::string_view scheme) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_scheme_url(args[i], scheme)) urls.push_back(args[i]);
  }
  return urls;
}

void DeepLinkQueue::push(std::vector<std::string> urls) {
  if (urls.empty()) return;
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    current_ = urls;
    if (!deliver_) {
      kept_.push_back(std::move(urls));
      return;
    }
    deliver = deliver_;
  }
  deliver(urls);
}

void DeepLinkQueue::attach(Deliver deliver) {
  std::vector<std::vector<std::string>> kept;
  {
    std::lock_guard lock(mutex_);
    if (deliver_) return;
    deliver_ = deliver;
    kept.swap(kept_);
  }
  for (const auto& batch : kept) deliver(batch);
}

bool DeepLinkQueue::attached() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(deliver_);
}

std::vector<std::string> DeepLinkQueue::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace uvy::shell
