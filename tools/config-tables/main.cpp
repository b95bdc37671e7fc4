// Turns the application's configuration tables (command namespaces, access groups, windows and
// content security policies) into a C++ source of constant tables. Everything is checked here,
// so that a mistake in the tables stops the build instead of the application.
//
//   uvy-config-tables <configuration.tables> <output.cpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Failure {
  std::string message;
};

[[noreturn]] void fail(std::size_t line, const std::string& message) {
  throw Failure{"line " + std::to_string(line) + ": " + message};
}

struct Token {
  std::string text;
  bool quoted = false;
};

struct Line {
  std::size_t number = 0;
  std::string keyword;
  std::vector<Token> words;
};

struct ExtraRule {
  std::string identifier;
  std::vector<std::string> scope_allow;
};

struct Namespace {
  std::string name;
  std::vector<std::string> commands;
  std::vector<ExtraRule> extra_rules;
  std::vector<std::string> default_members;
  bool has_default = false;
  std::size_t line = 0;
};

struct Group {
  std::vector<std::string> windows;
  std::vector<std::pair<std::size_t, std::string>> permissions;  // line, reference
};

struct Window {
  std::string label;
  std::vector<Line> settings;
};

struct Tables {
  std::vector<Namespace> namespaces;
  std::vector<Group> groups;
  std::vector<Window> windows;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> policies;
};

std::vector<Token> split_words(const std::string& text, std::size_t number) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    Token token;
    if (text[i] == '"') {
      token.quoted = true;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        token.text += text[i++];
      }
      if (i >= text.size()) fail(number, "unterminated quoted text");
      ++i;
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') token.text += text[i++];
    }
    out.push_back(std::move(token));
  }
  return out;
}

std::vector<Line> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Failure{"cannot read " + path};
  std::vector<Line> out;
  std::string text;
  std::size_t number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '#') continue;
    auto words = split_words(text, number);
    if (words.front().quoted) fail(number, "a line starts with a keyword");
    Line line{number, words.front().text, {}};
    line.words.assign(words.begin() + 1, words.end());
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> plain_words(const Line& line) {
  std::vector<std::string> out;
  for (const auto& word : line.words) {
    if (word.quoted) fail(line.number, "unexpected quoted text");
    out.push_back(word.text);
  }
  return out;
}

Tables parse(const std::vector<Line>& lines) {
  Tables tables;
  enum class Section { None, Namespace, Group, Window, Policy } section = Section::None;
  std::string policy;
  for (const auto& line : lines) {
    const std::string& k = line.keyword;
    if (k == "namespace") {
      auto words = plain_words(line);
      if (words.size() != 1) fail(line.number, "namespace takes one name");
      if (!tables.namespaces.empty() && !(tables.namespaces.back().name < words[0])) {
        fail(line.number, "namespace " + words[0] + " is out of byte order");
      }
      tables.namespaces.push_back(Namespace{words[0], {}, {}, {}, false, line.number});
      section = Section::Namespace;
    } else if (k == "commands" || k == "rule" || k == "default") {
      if (section != Section::Namespace) fail(line.number, k + " outside a namespace");
      auto& ns = tables.namespaces.back();
      auto words = plain_words(line);
      if (k == "commands") {
        ns.commands.insert(ns.commands.end(), words.begin(), words.end());
      } else if (k == "default") {
        ns.has_default = true;
        ns.default_members.insert(ns.default_members.end(), words.begin(), words.end());
      } else {
        if (words.size() < 2 || words[1] != "scope-allow") {
          fail(line.number, "rule takes an identifier, scope-allow and its values");
        }
        ns.extra_rules.push_back(ExtraRule{words[0], {words.begin() + 2, words.end()}});
      }
    } else if (k == "group") {
      auto words = plain_words(line);
      if (words.empty()) fail(line.number, "a group names its windows");
      tables.groups.push_back(Group{words, {}});
      section = Section::Group;
    } else if (k == "allow") {
      if (section != Section::Group) fail(line.number, "allow outside a group");
      for (auto& word : plain_words(line)) {
        tables.groups.back().permissions.emplace_back(line.number, word);
      }
    } else if (k == "window") {
      auto words = plain_words(line);
      if (words.size() != 1) fail(line.number, "window takes one label");
      for (const auto& w : tables.windows) {
        if (w.label == words[0]) fail(line.number, "window " + words[0] + " appears twice");
      }
      tables.windows.push_back(Window{words[0], {}});
      section = Section::Window;
    } else if (k == "policy") {
      auto words = plain_words(line);
      if (words.size() != 1) fail(line.number, "policy takes one name");
      if (tables.policies.contains(words[0])) fail(line.number, "policy appears twice");
      policy = words[0];
      tables.policies[policy];
      section = Section::Policy;
    } else if (k == "directive") {
      if (section != Section::Policy) fail(line.number, "directive outside a policy");
      auto words = plain_words(line);
      if (words.size() < 2) fail(line.number, "a directive has a name and sources");
      std::string sources = words[1];
      for (std::size_t i = 2; i < words.size(); ++i) sources += " " + words[i];
      tables.policies[policy].emplace_back(words[0], sources);
    } else if (section == Section::Window) {
      for (const auto& s : tables.windows.back().settings) {
        if (s.keyword == k) fail(line.number, "setting " + k + " appears twice");
      }
      tables.windows.back().settings.push_back(line);
    } else {
      fail(line.number, "unknown keyword " + k);
    }
  }
  return tables;
}

std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

std::string plugin_name(const std::string& ns) {
  constexpr std::string_view core = "core:";
  return ns.starts_with(core) ? ns.substr(core.size()) : ns;
}

struct Rule {
  std::string allowed, denied;
  const ExtraRule* extra = nullptr;
};

using RuleMap = std::map<std::string, Rule>;

class Resolver {
 public:
  explicit Resolver(const Tables& tables) : tables_(tables) {
    for (const auto& ns : tables.namespaces) {
      if (!ns.has_default) fail(ns.line, "namespace " + ns.name + " has no default line");
      RuleMap& rules = rules_[ns.name];
      std::string previous;
      for (std::size_t i = 0; i < ns.commands.size(); ++i) {
        std::string id = hyphenated(ns.commands[i]);
        if (i > 0 && !(previous < id)) {
          fail(ns.line, "command " + ns.commands[i] + " of " + ns.name + " is out of order");
        }
        previous = id;
        rules["allow-" + id] = Rule{ns.commands[i], "", nullptr};
        rules["deny-" + id] = Rule{"", ns.commands[i], nullptr};
      }
      for (const auto& extra : ns.extra_rules) {
        if (rules.contains(extra.identifier)) {
          fail(ns.line, "rule " + extra.identifier + " of " + ns.name + " repeats");
        }
        rules[extra.identifier] = Rule{"", "", &extra};
      }
    }
    for (const auto& ns : tables.namespaces) {
      for (const auto& member : ns.default_members) {
        if (member.find(':') == std::string::npos) {
          if (!member.starts_with("allow-") || !rules_[ns.name].contains(member)) {
            fail(ns.line, "default member " + member + " of " + ns.name + " is no allow- rule");
          }
        } else {
          std::set<std::string> ignored;
          resolve(ns.line, member, ignored, 0);
        }
      }
    }
  }

  const RuleMap& rules(const std::string& ns) const { return rules_.at(ns); }

  // Adds the keys of every command that a permission reference allows.
  void resolve(std::size_t line, const std::string& reference, std::set<std::string>& keys,
               int depth) const {
    auto colon = reference.rfind(':');
    if (colon == std::string::npos) fail(line, "permission " + reference + " has no namespace");
    resolve_in(line, reference.substr(0, colon), reference.substr(colon + 1), keys, depth);
  }

 private:
  void resolve_in(std::size_t line, const std::string& ns, const std::string& id,
                  std::set<std::string>& keys, int depth) const {
    if (depth > 8) fail(line, "default groups refer to each other in a loop");
    auto found = std::find_if(tables_.namespaces.begin(), tables_.namespaces.end(),
                              [&](const Namespace& n) { return n.name == ns; });
    if (found == tables_.namespaces.end()) fail(line, "unknown namespace " + ns);
    if (id == "default") {
      for (const auto& member : found->default_members) {
        if (member.find(':') == std::string::npos) {
          resolve_in(line, ns, member, keys, depth + 1);
        } else {
          resolve(line, member, keys, depth + 1);
        }
      }
      return;
    }
    const RuleMap& rules = rules_.at(ns);
    auto rule = rules.find(id);
    if (rule == rules.end()) fail(line, "unknown permission " + ns + ":" + id);
    if (!rule->second.allowed.empty()) {
      keys.insert("plugin:" + plugin_name(ns) + "|" + rule->second.allowed);
    }
  }

  const Tables& tables_;
  std::map<std::string, RuleMap> rules_;
};

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string string_array(const std::string& name, const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string out = "constexpr std::string_view " + name + "[] = {";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + literal(items[i]);
  return out + "};\n";
}

std::string span_of(const std::string& name, bool empty) { return empty ? "{}" : name; }

bool is_number(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string window_value(const Line& setting) {
  static const std::map<std::string, std::pair<std::string, std::map<std::string, std::string>>>
      enums = {
          {"title_bar_style",
           {"TitleBarStyle",
            {{"standard", "Standard"}, {"transparent", "Transparent"}, {"overlay", "Overlay"}}}},
          {"scroll_bar_style",
           {"ScrollBarStyle", {{"default", "Default"}, {"fluent-overlay", "FluentOverlay"}}}},
          {"theme", {"WindowTheme", {{"light", "Light"}, {"dark", "Dark"}}}},
          {"background_throttling",
           {"BackgroundThrottling",
            {{"disabled", "Disabled"}, {"suspend", "Suspend"}, {"throttle", "Throttle"}}}},
      };
  const auto& words = setting.words;
  if (setting.keyword == "page") {
    static const std::map<std::string, std::string> kinds = {
        {"app", "AppPath"}, {"url", "ExternalUrl"}, {"protocol", "CustomProtocol"}};
    if (words.size() != 2 || words[0].quoted || !kinds.contains(words[0].text) ||
        !words[1].quoted) {
      fail(setting.number, "page takes app, url or protocol and a quoted text");
    }
    return "WindowPage{WindowPage::Kind::" + kinds.at(words[0].text) + ", " +
           literal(words[1].text) + "}";
  }
  if (words.size() != 1) fail(setting.number, "a window setting takes one value");
  const Token& value = words[0];
  if (value.quoted) return "std::string(" + literal(value.text) + ")";
  if (auto e = enums.find(setting.keyword); e != enums.end()) {
    auto v = e->second.second.find(value.text);
    if (v == e->second.second.end()) fail(setting.number, "unknown value " + value.text);
    return e->second.first + "::" + v->second;
  }
  if (value.text == "yes") return "true";
  if (value.text == "no") return "false";
  if (is_number(value.text)) {
    return value.text.find('.') == std::string::npos ? value.text + ".0" : value.text;
  }
  fail(setting.number, "unknown value " + value.text);
}

std::string generate(const Tables& tables) {
  Resolver resolver(tables);
  std::ostringstream out;
  out << "// Generated by uvy-config-tables from configuration.tables; do not edit.\n"
         "#include \"app/config/tables.hpp\"\n\n"
         "namespace uvy::app::config::tables {\n"
         "namespace {\n\n";

  // Namespaces and their rules.
  std::vector<std::string> namespace_rows;
  for (std::size_t n = 0; n < tables.namespaces.size(); ++n) {
    const auto& ns = tables.namespaces[n];
    std::string prefix = "kNs" + std::to_string(n);
    out << "// " << ns.name << "\n";
    out << string_array(prefix + "Default", ns.default_members);
    const RuleMap& rules = resolver.rules(ns.name);
    std::size_t scope_index = 0;
    for (const auto& [id, rule] : rules) {
      if (rule.extra) {
        out << string_array(prefix + "Scope" + std::to_string(scope_index++),
                            rule.extra->scope_allow);
      }
    }
    if (!rules.empty()) {
      out << "constexpr RuleRow " << prefix << "Rules[] = {\n";
      scope_index = 0;
      for (const auto& [id, rule] : rules) {
        out << "    {" << literal(id) << ", " << literal(rule.allowed) << ", "
            << literal(rule.denied) << ", ";
        if (rule.extra) {
          std::string scope = prefix + "Scope" + std::to_string(scope_index++);
          out << "true, " << span_of(scope, rule.extra->scope_allow.empty()) << "},\n";
        } else {
          out << "false, {}},\n";
        }
      }
      out << "};\n";
    }
    namespace_rows.push_back("{" + literal(ns.name) + ", " +
                             span_of(prefix + "Default", ns.default_members.empty()) + ", " +
                             span_of(prefix + "Rules", rules.empty()) + "}");
    out << "\n";
  }
  out << "constexpr NamespaceRow kNamespaces[] = {\n";
  for (const auto& row : namespace_rows) out << "    " << row << ",\n";
  out << "};\n\n";

  // Access groups resolved into keys, each with the groups that allow it in group order.
  std::map<std::string, std::vector<std::size_t>> key_groups;
  for (std::size_t g = 0; g < tables.groups.size(); ++g) {
    std::set<std::string> keys;
    for (const auto& [line, reference] : tables.groups[g].permissions) {
      resolver.resolve(line, reference, keys, 0);
    }
    for (const auto& key : keys) key_groups[key].push_back(g);
  }
  for (std::size_t g = 0; g < tables.groups.size(); ++g) {
    out << string_array("kGroup" + std::to_string(g) + "Windows", tables.groups[g].windows);
  }
  std::map<std::vector<std::size_t>, std::string> grant_lists;
  for (const auto& [key, groups] : key_groups) {
    if (grant_lists.contains(groups)) continue;
    std::string name = "kGrants" + std::to_string(grant_lists.size());
    grant_lists[groups] = name;
    out << "constexpr GrantRow " << name << "[] = {";
    for (std::size_t i = 0; i < groups.size(); ++i) {
      out << (i ? ", " : "") << "{kGroup" << groups[i] << "Windows}";
    }
    out << "};\n";
  }
  out << "constexpr CommandKeyRow kAllowed[] = {\n";
  for (const auto& [key, groups] : key_groups) {
    out << "    {" << literal(key) << ", " << grant_lists[groups] << "},\n";
  }
  out << "};\n\n";

  for (const auto& name : {std::string("production"), std::string("development")}) {
    auto policy = tables.policies.find(name);
    if (policy == tables.policies.end() || policy->second.empty()) {
      throw Failure{"policy " + name + " is missing"};
    }
    out << "constexpr DirectiveRow k" << (name == "production" ? "Production" : "Development")
        << "[] = {\n";
    for (const auto& [directive, sources] : policy->second) {
      out << "    {" << literal(directive) << ", " << literal(sources) << "},\n";
    }
    out << "};\n";
  }
  out << "\n}  // namespace\n\n"
         "std::span<const NamespaceRow> namespaces() { return kNamespaces; }\n"
         "std::span<const CommandKeyRow> allowed_commands() { return kAllowed; }\n"
         "std::span<const DirectiveRow> production_policy() { return kProduction; }\n"
         "std::span<const DirectiveRow> development_policy() { return kDevelopment; }\n\n"
         "void fill_window_definitions(std::vector<WindowDefinition>& out) {\n";
  for (const auto& window : tables.windows) {
    out << "  {\n    WindowDefinition w;\n    w.label = " << literal(window.label) << ";\n";
    for (const auto& setting : window.settings) {
      out << "    w." << setting.keyword << " = " << window_value(setting) << ";\n";
    }
    out << "    out.push_back(std::move(w));\n  }\n";
  }
  out << "}\n\n}  // namespace uvy::app::config::tables\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: uvy-config-tables <configuration.tables> <output.cpp>\n");
    return 2;
  }
  try {
    std::string source = generate(parse(read_lines(argv[1])));
    // Write beside and rename, so that a failed run leaves no half-written source behind.
    std::string temporary = std::string(argv[2]) + ".tmp";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << source;
      if (!file.flush()) throw Failure{"cannot write " + temporary};
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0)
      throw Failure{"cannot write " + std::string(argv[2])};
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[1], failure.message.c_str());
    return 1;
  }
  return 0;
}
