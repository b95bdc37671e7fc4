#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/runtime/sleeper.hpp"
#include "platform/sim/desktop.hpp"

// A timed list of desktop steps for the simulated desktop, read from a JSON file:
//   {"name": "...", "steps": [{"at_ms": 0, "do": "launch", "pid": 501, "name": "Mail"}, ...]}
// Steps come in time order. Every key is checked: an unknown action or key, a wrong type or a
// step earlier than the one before refuses the whole file, naming the line of the fault.
namespace uvy::sim {

struct ScenarioStep {
  std::int64_t at_ms = 0;  // from the start of the scenario
  std::string action;
  std::size_t line = 0;  // where the step starts in the file
  std::function<void(SimDesktop&)> apply;
};

struct Scenario {
  std::string name;
  std::vector<ScenarioStep> steps;
};

struct ScenarioError {
  std::size_t line = 0;  // 0: not about one line (the file cannot be read)
  std::string reason;

  std::string text() const;  // "line {}: {}"
};

std::expected<Scenario, ScenarioError> read_scenario(std::string_view text);
std::expected<Scenario, ScenarioError> load_scenario(const std::filesystem::path& path);

// Applies the steps as their time comes.
class ScenarioPlayer {
 public:
  explicit ScenarioPlayer(Scenario scenario) : scenario_(std::move(scenario)) {}

  // Applies every step due at `elapsed_ms` that has not run yet, in order; returns when the next
  // one is due, or none when every step has run.
  std::optional<std::int64_t> apply_due(SimDesktop& desktop, std::int64_t elapsed_ms);
  bool finished() const { return next_ >= scenario_.steps.size(); }

 private:
  Scenario scenario_;
  std::size_t next_ = 0;
};

// Plays the whole scenario on `sleeper`'s time line, from now: each step when its time comes.
// For the demo: a task on the runtime drives the desktop the probes read.
boost::asio::awaitable<void> play_scenario(SimDesktop& desktop, Scenario scenario,
                                           runtime::Sleeper& sleeper);

}  // namespace uvy::sim
