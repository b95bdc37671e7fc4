// Fills a data folder's outbox with window events of one account, newest a minute ago, one a
// minute apart, so a browser test can show a long list without waiting for the tracker.
//
//   uvy-e2e-seed-outbox <data folder> <user id> <count>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/lib/account_claim.hpp"
#include "core/outbox/outbox.hpp"
#include "platform/runtime/clock.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: uvy-e2e-seed-outbox <data folder> <user id> <count>\n");
    return 2;
  }
  const std::string_view count_text = argv[3];
  int count = 0;
  if (std::from_chars(count_text.data(), count_text.data() + count_text.size(), count).ec !=
          std::errc{} ||
      count <= 0) {
    fmt::print(stderr, "count must be a positive number\n");
    return 2;
  }
  auto outbox = uvy::outbox_open(argv[1]);
  if (!outbox) {
    fmt::print(stderr, "outbox: {}\n", uvy::outbox_error_display(outbox.error()));
    return 1;
  }
  if (!uvy::app::outbox_claim(outbox->conn, argv[2])) {
    fmt::print(stderr, "claiming the outbox failed\n");
    return 1;
  }
  const std::int64_t now = uvy::runtime::system_wall_clock()();
  const std::vector<std::string> apps = {"Editor", "Browser", "Terminal", "Mail"};
  std::vector<uvy::ActivityEvent> events;
  for (int i = count; i > 0; --i) {
    uvy::DesktopWindowData data;
    data.app = apps[static_cast<std::size_t>(i) % apps.size()];
    if (i % 3 == 0) data.domain = "docs.example";
    if (i % 5 == 0) data.title_keywords = {"Budget"};
    events.push_back({data, now - i * 60000LL, 55000});
  }
  if (auto appended = uvy::outbox_append(*outbox, argv[2], events); !appended) {
    fmt::print(stderr, "append: {}\n", uvy::outbox_error_display(appended.error()));
    return 1;
  }
  return 0;
}
