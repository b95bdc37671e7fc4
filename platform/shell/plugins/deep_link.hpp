#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace uvy::shell {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// True when `text` is a URL of `scheme`: "<scheme>:" (in any letter case) and more.
bool is_scheme_url(std::string_view text, std::string_view scheme);

// The launch arguments that are URLs of `scheme` ("uvy:..."; the scheme's letter case does not
// count), in order. The first argument is the program path and is never one.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        std::string_view scheme);

// Links waiting for their reader: a batch that arrives before anyone listens is kept and handed
// to the first delivery attached, in arrival order.
class DeepLinkQueue {
 public:
  using Deliver = std::function<void(const std::vector<std::string>&)>;

  // Delivers the batch now when a delivery is attached, else keeps it. Empty batches are dropped.
  void push(std::vector<std::string> urls);
  // Attaches the delivery and hands it the kept batches.
  void attach(Deliver deliver);
  bool attached() const;
  // The latest batch, delivered or not.
  std::vector<std::string> current() const;

 private:
  mutable std::mutex mutex_;
  Deliver deliver_;
  std::vector<std::vector<std::string>> kept_;
  std::vector<std::string> current_;
};

}  // namespace uvy::shell
