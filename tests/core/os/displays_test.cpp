#include "core/os/displays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/sim/displays.hpp"

namespace uvy {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

sim::SimDisplay display(os::DisplayId id, double x, double y) { return {id, {x, y, 1920, 1080}}; }

TEST(DisplayNumbering, MainFirstThenLeftToRightThenTopToBottom) {
  struct Case {
    std::string name;
    std::vector<sim::SimDisplay> listed;  // in the system's order
    os::DisplayId main;
    std::vector<std::uint8_t> monitors;
  };
  const std::vector<Case> cases = {
      {"one display", {display(7, 0, 0)}, 7, {1}},
      {"main first, then by x",
       {display(1, 1920, 0), display(2, 0, 0), display(3, -1280, 0)},
       2,
       {3, 1, 2}},
      {"main need not be leftmost or first",
       {display(1, -3000, 0), display(2, 5000, -900), display(3, 100, 0)},
       2,
       {2, 1, 3}},
      {"equal x: smaller y first",
       {display(1, 100, 500), display(2, 100, -200), display(3, 0, 0)},
       3,
       {3, 2, 1}},
      {"equal x and y: system order",
       {display(1, 50, 50), display(2, 50, 50), display(3, 50, 50)},
       2,
       {2, 1, 3}},
      {"main id not listed: plain position order",
       {display(1, 10, 0), display(2, -10, 0)},
       99,
       {2, 1}},
      {"beyond i32 saturates: ties with the limit keep system order",
       {display(1, 1e12, 0), display(2, 2147483647.0, 0), display(3, 2147483646.0, 0),
        display(4, 0, 0)},
       4,
       {3, 4, 2, 1}},
      {"below i32 and minus infinity saturate at the lower limit",
       {display(1, -kInf, 0), display(2, -2147483648.0, 0), display(3, -1e15, -1),
        display(4, -2147483647.0, 0)},
       0,
       {2, 3, 1, 4}},
      {"NaN sorts as 0",
       {display(1, kNaN, 5), display(2, 0, 1), display(3, -1, 0), display(4, 3000, kNaN)},
       4,
       {4, 3, 2, 1}},
      {"truncation toward zero, not down",
       {display(1, -0.5, 9), display(2, 0.9, 1), display(3, -1.0, 0), display(4, 5000, 0)},
       4,
       {4, 3, 2, 1}},
  };
  sim::SimDisplays source;
  for (const auto& c : cases) {
    source.set_displays(c.listed, c.main);
    const DisplayLayout layout = active_displays(source);
    EXPECT_EQ(layout.monitors, c.monitors) << c.name;
    ASSERT_EQ(layout.bounds.size(), c.listed.size()) << c.name;
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
      // Bounds stay as the system gave them, NaN included.
      const auto& want = c.listed[i].bounds;
      const auto& got = layout.bounds[i];
      EXPECT_TRUE((std::isnan(want.x) && std::isnan(got.x)) || want.x == got.x) << c.name;
      EXPECT_TRUE((std::isnan(want.y) && std::isnan(got.y)) || want.y == got.y) << c.name;
    }
  }
}

TEST(DisplayNumbering, NoListGivesEmptyLayout) {
  sim::SimDisplays source;
  EXPECT_EQ(active_displays(source), DisplayLayout{});  // no displays
  source.set_displays({display(1, 0, 0)}, 1);
  source.fail_list(1001);
  EXPECT_EQ(active_displays(source), DisplayLayout{});
  source.set_displays({display(1, 0, 0)}, 1);
  EXPECT_EQ(active_displays(source).monitors, std::vector<std::uint8_t>{1});
}

TEST(DisplayNumbering, AtMostSixteenDisplaysNumberedOneToSixteen) {
  std::vector<sim::SimDisplay> many;
  for (os::DisplayId id = 1; id <= 20; ++id) many.push_back(display(id, 100.0 * (20 - id), 0));
  sim::SimDisplays source;
  source.set_displays(many, 5);
  const DisplayLayout layout = active_displays(source);
  ASSERT_EQ(layout.monitors.size(), kMaxDisplays);
  EXPECT_EQ(layout.bounds.size(), kMaxDisplays);
  EXPECT_EQ(layout.monitors[4], 1);   // the main display
  EXPECT_EQ(layout.monitors[15], 2);  // leftmost of the sixteen listed
  EXPECT_EQ(layout.monitors[0], 16);
  std::vector<std::uint8_t> sorted = layout.monitors;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i + 1);
}

TEST(DisplayNumbering, OrderDisplaysSortsTheGivenIndices) {
  const DisplaySortKey keys[] = {{0, 0, false}, {-5, 0, false}, {9, 9, true}, {-5, 0, false}};
  std::vector<std::size_t> indices = {3, 0, 1, 2};
  order_displays(indices, keys);
  EXPECT_EQ(indices, (std::vector<std::size_t>{2, 1, 3, 0}));
}

}  // namespace
}  // namespace uvy
