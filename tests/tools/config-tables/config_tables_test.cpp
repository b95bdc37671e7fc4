#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A small valid file; each case below breaks one rule of it.
const std::string kValid = R"(namespace core
default core:app:default

namespace core:app
commands name version
default allow-version allow-name

group main
allow core:default

window main
width 10
title "UVY"

policy production
directive default-src 'self'

policy development
directive default-src 'self'
)";

struct ToolRun {
  int status = -1;
  std::string output;  // the generated source, or the error text
};

class ConfigTablesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("uvy-config-tables-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  ToolRun run(const std::string& tables) {
    auto input = folder_ / "in.tables";
    auto output = folder_ / "out.cpp";
    std::filesystem::remove(output);
    std::ofstream(input) << tables;
    std::string command = std::string(UVY_CONFIG_TABLES_TOOL) + " '" + input.string() + "' '" +
                          output.string() + "' 2>&1";
    ToolRun result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
      result.output.append(buffer, n);
    }
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.status == 0) {
      std::ifstream in(output);
      std::ostringstream text;
      text << in.rdbuf();
      result.output = text.str();
    }
    return result;
  }

  std::filesystem::path folder_;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST_F(ConfigTablesTool, ResolvesGroupsThroughDefaultSets) {
  ToolRun ok = run(kValid);
  ASSERT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find(R"({"plugin:app|name", kGrants0})"), std::string::npos);
  EXPECT_NE(ok.output.find(R"({"plugin:app|version", kGrants0})"), std::string::npos);
  EXPECT_NE(ok.output.find(R"({"allow-name", "name", "", false, {}})"), std::string::npos);
  EXPECT_NE(ok.output.find("w.width = 10.0;"), std::string::npos);
}

TEST_F(ConfigTablesTool, RefusesBrokenTables) {
  struct Case {
    std::string tables;
    std::string message;
  };
  const Case cases[] = {
      {replaced(kValid, "namespace core\n", "namespace zzz\n"), "out of byte order"},
      {replaced(kValid, "commands name version", "commands version name"), "out of order"},
      {replaced(kValid, "default allow-version allow-name", "default allow-version deny-name"),
       "is no allow- rule"},
      {replaced(kValid, "default allow-version allow-name\n", ""), "has no default line"},
      {replaced(kValid, "allow core:default", "allow core:app:allow-exit"),
       "unknown permission core:app:allow-exit"},
      {replaced(kValid, "allow core:default", "allow nowhere:default"), "unknown namespace"},
      {replaced(kValid, "width 10", "width wide"), "unknown value wide"},
      {replaced(kValid, "title \"UVY\"", "title \"UVY"), "unterminated quoted text"},
      {replaced(kValid, "width 10", "width 10\nwidth 11"), "appears twice"},
      {replaced(kValid, "group main", "grup main"), "unknown keyword grup"},
      {replaced(kValid, "policy development\ndirective default-src 'self'\n", ""),
       "policy development is missing"},
  };
  for (const auto& c : cases) {
    ToolRun r = run(c.tables);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.cpp")) << c.message;
  }
}

}  // namespace
