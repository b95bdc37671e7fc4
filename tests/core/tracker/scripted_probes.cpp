#include "tests/core/tracker/scripted_probes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <variant>

namespace uvy::testing {

namespace {

struct Payload {
  std::string operator()(const DesktopWindowData& w) const {
    return fmt::format("window:{}|{}|{}|{}", w.app, fmt::join(w.title_keywords, ","),
                       w.domain.value_or("-"), w.monitor);
  }
  std::string operator()(const DesktopAfkData& a) const {
    return fmt::format("afk:{}", afk_status_name(a.status));
  }
  std::string operator()(const DesktopCallData& c) const {
    return fmt::format("call:{}{}{}", c.app, c.mic ? " mic" : "", c.camera ? " camera" : "");
  }
  std::string operator()(const PlaceEventData& p) const {
    return fmt::format("place:{}|{}", p.place_id.value_or("-"), place_via_name(p.via));
  }
};

}  // namespace

std::string describe(const ActivityEvent& event) {
  return fmt::format("{}@{}+{}", std::visit(Payload{}, event.data), event.started_at_ms,
                     event.duration_ms);
}

std::vector<std::string> describe(const std::vector<ActivityEvent>& events) {
  std::vector<std::string> out;
  for (const ActivityEvent& event : events) out.push_back(describe(event));
  return out;
}

}  // namespace uvy::testing
