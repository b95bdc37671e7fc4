#include "platform/sim/scenario.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json/reader.hpp"

namespace uvy::sim {

namespace {

using json::Field;
using json::FieldRule;
using json::RecordShape;
using json::Value;

std::size_t line_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// Where the parser gave up, for a file that is not JSON.
struct ErrorPosition final : nlohmann::json_sax<nlohmann::ordered_json> {
  std::size_t position = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&,
                   const nlohmann::detail::exception&) override {
    position = at;
    return false;
  }
};

std::size_t syntax_error_line(std::string_view text) {
  ErrorPosition sax;
  nlohmann::ordered_json::sax_parse(text, &sax);
  // The parser reports the byte after the one it could not take.
  return line_at(text, sax.position == 0 ? 0 : sax.position - 1);
}

// Byte offsets of the elements of the top-level "steps" array, and of the first top-level key that
// is given a second time (at that second place). Works on text that is JSON apart from repeated
// keys, so the place of a repeated key can still be found.
struct TextPlaces {
  std::vector<std::size_t> steps;
  std::optional<std::size_t> repeated_top_key;
};

TextPlaces text_places(std::string_view text) {
  TextPlaces places;
  std::vector<std::size_t>& offsets = places.steps;
  std::vector<std::string> top_keys;
  int depth = 0;
  std::string last_string;
  std::size_t last_string_at = 0;
  std::string key;  // the latest key of the top-level object
  bool in_steps = false;
  bool expect_element = false;
  auto element_starts = [&](std::size_t at) {
    if (expect_element) offsets.push_back(at);
    expect_element = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        element_starts(i);
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        last_string.assign(text.substr(i + 1, std::min(j, text.size()) - i - 1));
        last_string_at = i;
        i = j;
        break;
      }
      case ':':
        if (depth == 1) {
          key = last_string;
          if (!places.repeated_top_key &&
              std::find(top_keys.begin(), top_keys.end(), key) != top_keys.end()) {
            places.repeated_top_key = last_string_at;
          }
          top_keys.push_back(key);
        }
        break;
      case '{':
      case '[':
        element_starts(i);
        ++depth;
        if (c == '[' && depth == 2 && key == "steps") {
          in_steps = true;
          expect_element = true;
        }
        break;
      case '}':
      case ']':
        if (in_steps && depth == 2) in_steps = false;
        expect_element = false;
        --depth;
        break;
      case ',':
        if (in_steps && depth == 2) expect_element = true;
        if (depth == 1) key.clear();
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        element_starts(i);
        break;
    }
  }
  return places;
}

// --- Step fields ---

constexpr std::array kTopFields = {Field{"name", FieldRule::Optional}, Field{"steps"}};
constexpr RecordShape kTopShape{"Scenario", kTopFields};

constexpr std::array kHeadFields = {Field{"at_ms"}, Field{"do"}};
constexpr RecordShape kHeadShape{"ScenarioStep", kHeadFields, json::UnknownFields::Ignore};

using Apply = std::function<void(SimDesktop&)>;

json::Result<os::Pid> read_pid(const json::Record& record, std::size_t index) {
  auto pid = record.get<std::int64_t>(index);
  if (!pid) return std::unexpected(pid.error());
  if (*pid < 0 || *pid > 0x7FFFFFFF) {
    return std::unexpected(json::invalid_value(*record.at(index), "a process id"));
  }
  return static_cast<os::Pid>(*pid);
}

json::Result<os::ActivationPolicy> read_policy(const std::optional<std::string>& text) {
  if (!text || *text == "regular") return os::ActivationPolicy::Regular;
  if (*text == "accessory") return os::ActivationPolicy::Accessory;
  if (*text == "prohibited") return os::ActivationPolicy::Prohibited;
  static constexpr std::array<std::string_view, 3> kNames = {"regular", "accessory", "prohibited"};
  return std::unexpected(json::unknown_variant(*text, kNames));
}

json::Result<std::optional<os::DisplayBounds>> read_window(const Value* value) {
  const os::DisplayBounds fallback{0, 0, 800, 600};
  if (value == nullptr) return std::optional<os::DisplayBounds>(fallback);
  if (value->is_null()) return std::optional<os::DisplayBounds>();
  if (!value->is_array() || value->size() != 4) {
    return std::unexpected(json::invalid_type(*value, "[x, y, width, height] or null"));
  }
  std::array<double, 4> parts{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto part = json::get<double>((*value)[i]);
    if (!part) return std::unexpected(part.error());
    parts[i] = *part;
  }
  return std::optional<os::DisplayBounds>(
      os::DisplayBounds{parts[0], parts[1], parts[2], parts[3]});
}

// Location access as the user would describe it.
struct LocationSetting {
  bool enabled = true;
  std::int32_t status = 0;
};

json::Result<LocationSetting> read_location(const std::string& text) {
  if (text == "granted") return LocationSetting{true, os::kAuthorizationWhenInUse};
  if (text == "prompt") return LocationSetting{true, os::kAuthorizationNotDetermined};
  if (text == "denied") return LocationSetting{true, os::kAuthorizationDenied};
  if (text == "restricted") return LocationSetting{true, os::kAuthorizationRestricted};
  if (text == "off") return LocationSetting{false, os::kAuthorizationNotDetermined};
  static constexpr std::array<std::string_view, 5> kNames = {"granted", "prompt", "denied",
                                                             "restricted", "off"};
  return std::unexpected(json::unknown_variant(text, kNames));
}

// Reads one action's own fields (after "at_ms" and "do", which every shape starts with).
template <std::size_t N>
json::Result<json::Record> read_fields(const Value& step, std::string_view name,
                                       const std::array<Field, N>& fields) {
  return json::read_record(step, RecordShape{name, fields});
}

#define UVY_TRY(var, expr) \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var.error()))

json::Result<Apply> read_action(const std::string& action, const Value& step) {
  static constexpr std::array kPlain = {Field{"at_ms"}, Field{"do"}};
  if (action == "launch") {
    static constexpr std::array kFields = {Field{"at_ms"},
                                           Field{"do"},
                                           Field{"pid"},
                                           Field{"name", FieldRule::Optional},
                                           Field{"bundle_id", FieldRule::Optional},
                                           Field{"policy", FieldRule::Optional},
                                           Field{"window", FieldRule::Defaulted}};
    UVY_TRY(record, read_fields(step, "launch", kFields));
    UVY_TRY(pid, read_pid(*record, 2));
    UVY_TRY(name, record->get<std::optional<std::string>>(3));
    UVY_TRY(bundle, record->get<std::optional<std::string>>(4));
    UVY_TRY(policy_text, record->get<std::optional<std::string>>(5));
    UVY_TRY(policy, read_policy(*policy_text));
    UVY_TRY(window, read_window(record->at(6)));
    SimApp app{*pid, *name, *bundle, *policy, *window};
    return Apply([app](SimDesktop& d) { d.launch(app); });
  }
  if (action == "quit" || action == "stall" || action == "capture" || action == "front" ||
      action == "title") {
    const bool has_on = action == "stall" || action == "capture";
    const bool has_title = action == "front" || action == "title";
    static constexpr std::array kPidOnly = {Field{"at_ms"}, Field{"do"}, Field{"pid"}};
    static constexpr std::array kPidOn = {Field{"at_ms"}, Field{"do"}, Field{"pid"}, Field{"on"}};
    static constexpr std::array kPidTitle = {Field{"at_ms"}, Field{"do"}, Field{"pid"},
                                             Field{"title", FieldRule::Optional}};
    auto record = has_on      ? read_fields(step, action, kPidOn)
                  : has_title ? read_fields(step, action, kPidTitle)
                              : read_fields(step, action, kPidOnly);
    if (!record) return std::unexpected(std::move(record.error()));
    UVY_TRY(pid, read_pid(*record, 2));
    const os::Pid p = *pid;
    if (has_on) {
      UVY_TRY(on, record->get<bool>(3));
      const bool value = *on;
      if (action == "stall") return Apply([p, value](SimDesktop& d) { d.set_stalls(p, value); });
      return Apply([p, value](SimDesktop& d) { d.set_capture(p, value); });
    }
    if (has_title) {
      UVY_TRY(title, record->get<std::optional<std::string>>(3));
      auto text = *title;
      if (action == "front") return Apply([p, text](SimDesktop& d) { d.set_front(p, text); });
      return Apply([p, text](SimDesktop& d) { d.set_title(p, text); });
    }
    return Apply([p](SimDesktop& d) { d.quit(p); });
  }
  if (action == "trusted" || action == "camera") {
    static constexpr std::array kFields = {Field{"at_ms"}, Field{"do"}, Field{"on"}};
    UVY_TRY(record, read_fields(step, action, kFields));
    UVY_TRY(on, record->get<bool>(2));
    const bool value = *on;
    if (action == "trusted") return Apply([value](SimDesktop& d) { d.set_trusted(value); });
    return Apply([value](SimDesktop& d) { d.set_camera_in_use(value); });
  }
  if (action == "idle") {
    static constexpr std::array kFields = {Field{"at_ms"}, Field{"do"}, Field{"seconds"}};
    UVY_TRY(record, read_fields(step, action, kFields));
    UVY_TRY(seconds, record->get<double>(2));
    const double value = *seconds;
    return Apply([value](SimDesktop& d) { d.set_idle_seconds(value); });
  }
  if (action == "ssid") {
    static constexpr std::array kFields = {Field{"at_ms"}, Field{"do"},
                                           Field{"name", FieldRule::Optional}};
    UVY_TRY(record, read_fields(step, action, kFields));
    UVY_TRY(name, record->get<std::optional<std::string>>(2));
    auto value = *name;
    return Apply([value](SimDesktop& d) { d.set_ssid(value); });
  }
  if (action == "location") {
    static constexpr std::array kFields = {Field{"at_ms"}, Field{"do"}, Field{"access"}};
    UVY_TRY(record, read_fields(step, action, kFields));
    UVY_TRY(text, record->get<std::string>(2));
    UVY_TRY(setting, read_location(*text));
    const LocationSetting value = *setting;
    return Apply([value](SimDesktop& d) {
      d.set_location_enabled(value.enabled);
      d.set_authorization(value.status);
    });
  }
  using Simple = void (SimDesktop::*)();
  static constexpr std::array<std::pair<std::string_view, Simple>, 6> kSimple = {{
      {"input", &SimDesktop::input},
      {"sleep", &SimDesktop::sleep},
      {"wake", &SimDesktop::wake},
      {"lock", &SimDesktop::lock},
      {"unlock", &SimDesktop::unlock},
      {"capture_unnamed", &SimDesktop::add_capture_without_pid},
  }};
  for (const auto& [name, member] : kSimple) {
    if (action != name) continue;
    UVY_TRY(record, read_fields(step, action, kPlain));
    const Simple call = member;
    return Apply([call](SimDesktop& d) { (d.*call)(); });
  }
  static constexpr std::array<std::string_view, 17> kActions = {
      "launch", "quit",  "front",   "title", "stall",  "trusted", "idle",
      "input",  "sleep", "wake",    "lock",  "unlock", "capture", "capture_unnamed",
      "camera", "ssid",  "location"};
  return std::unexpected(json::unknown_variant(action, kActions));
}

#undef UVY_TRY

std::unexpected<ScenarioError> refuse(std::size_t line, const json::JsonError& error) {
  return std::unexpected(ScenarioError{line, error.message});
}

}  // namespace

std::string ScenarioError::text() const {
  if (line == 0) return reason;
  return fmt::format("line {}: {}", line, reason);
}

std::expected<Scenario, ScenarioError> read_scenario(std::string_view text) {
  const TextPlaces places = text_places(text);
  const std::vector<std::size_t>& offsets = places.steps;
  auto line_of_step = [&](std::size_t index) {
    return index < offsets.size() ? line_at(text, offsets[index]) : 1;
  };

  auto parsed = json::parse(text);
  if (!parsed) {
    const json::JsonError& error = parsed.error();
    if (error.kind == json::JsonErrorKind::Syntax ||
        error.kind == json::JsonErrorKind::TrailingCharacters) {
      return refuse(syntax_error_line(text), error);
    }
    // A repeated key: the reader stops at the first one in the text, a top-level key or one in
    // a step.
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      if (places.repeated_top_key && *places.repeated_top_key < offsets[i]) break;
      const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : text.size();
      std::string_view piece = text.substr(offsets[i], end - offsets[i]);
      // The piece runs up to the next step: cut at the last brace of this one.
      piece = piece.substr(0, piece.find_last_of('}') + 1);
      if (auto step = json::parse(piece); !step && step.error().kind == error.kind) {
        return refuse(line_of_step(i), error);
      }
    }
    if (places.repeated_top_key) return refuse(line_at(text, *places.repeated_top_key), error);
    return refuse(1, error);
  }

  auto top = json::read_record(*parsed, kTopShape);
  if (!top || !parsed->is_object()) {
    return refuse(1, top ? json::invalid_type(*parsed, "struct Scenario") : top.error());
  }
  Scenario scenario;
  if (auto name = top->get<std::optional<std::string>>(0); !name) {
    return refuse(1, name.error());
  } else {
    scenario.name = name->value_or(std::string());
  }
  const Value& steps = *top->at(1);
  if (!steps.is_array()) return refuse(1, json::invalid_type(steps, "a list of steps"));

  std::int64_t previous = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Value& step = steps[i];
    const std::size_t line = line_of_step(i);
    if (!step.is_object()) return refuse(line, json::invalid_type(step, "struct ScenarioStep"));
    auto head = json::read_record(step, kHeadShape);
    if (!head) return refuse(line, head.error());
    auto at = head->get<std::int64_t>(0);
    if (!at) return refuse(line, at.error());
    if (*at < 0) return refuse(line, json::invalid_value(*head->at(0), "0 or later"));
    if (*at < previous) {
      return std::unexpected(ScenarioError{
          line, fmt::format("step at {} ms comes before the step at {} ms", *at, previous)});
    }
    auto action = head->get<std::string>(1);
    if (!action) return refuse(line, action.error());
    auto apply = read_action(*action, step);
    if (!apply) return refuse(line, apply.error());
    previous = *at;
    scenario.steps.push_back(ScenarioStep{*at, *action, line, std::move(*apply)});
  }
  return scenario;
}

std::expected<Scenario, ScenarioError> load_scenario(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ScenarioError{0, "the scenario file cannot be read"});
  std::ostringstream text;
  text << in.rdbuf();
  return read_scenario(text.str());
}

std::optional<std::int64_t> ScenarioPlayer::apply_due(SimDesktop& desktop,
                                                      std::int64_t elapsed_ms) {
  while (next_ < scenario_.steps.size() && scenario_.steps[next_].at_ms <= elapsed_ms) {
    scenario_.steps[next_].apply(desktop);
    ++next_;
  }
  if (finished()) return std::nullopt;
  return scenario_.steps[next_].at_ms;
}

boost::asio::awaitable<void> play_scenario(SimDesktop& desktop, Scenario scenario,
                                           runtime::Sleeper& sleeper) {
  const auto start = sleeper.now();
  ScenarioPlayer player(std::move(scenario));
  std::optional<std::int64_t> next = player.apply_due(desktop, 0);
  while (next) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(sleeper.now() - start);
    co_await sleeper.sleep(std::chrono::milliseconds(*next) - elapsed);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(sleeper.now() - start);
    next = player.apply_due(desktop, now.count());
  }
}

}  // namespace uvy::sim
