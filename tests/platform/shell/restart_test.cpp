#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

extern char** environ;

namespace uvy::shell {
namespace {

constexpr const char* kJournal = "UVY_SHELL_RESTART_JOURNAL";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void append(const std::filesystem::path& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << "\n";
}

// Runs only as the child of the test below: the first run restarts, the second exits.
TEST(ShellRestartChild, RestartsOnceThenExits) {
  const char* journal_env = std::getenv(kJournal);
  if (journal_env == nullptr) GTEST_SKIP() << "run by ShellRestart";
  const std::filesystem::path journal = journal_env;
  Builder builder;  // the launch arguments are this process's own
  builder.setup([&](App& app) -> Result<void> {
    bool first = read_all(journal).empty();
    const auto& args = app.handle().args();
    std::string line = "start";
    for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
    append(journal, line);
    if (first) {
      auto failed = app.handle().restart();
      append(journal, "restart failed: " + failed.error());
      return failed;
    }
    app.handle().exit(0);
    return {};
  });
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  auto result = app->run([&](AppHandle&, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::Exit) append(journal, "exit hook");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0);
}

constexpr const char* kTarget = "UVY_SHELL_RESTART_TARGET";

std::size_t count_lines(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) count += each == line;
  return count;
}

// Runs only as the child of the test below: restarts into the program it is given.
TEST(ShellRestartChild, RestartsIntoTheGivenProgram) {
  const char* journal_env = std::getenv(kJournal);
  const char* target = std::getenv(kTarget);
  if (journal_env == nullptr || target == nullptr) GTEST_SKIP() << "run by ShellRestart";
  const std::filesystem::path journal = journal_env;
  Builder builder;
  builder.setup([&](App& app) -> Result<void> {
    append(journal, "start");
    auto failed = app.handle().restart(target);
    append(journal, "restart failed: " + failed.error());
    app.handle().exit(0);
    return {};
  });
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  auto result = app->run([&](AppHandle&, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::Exit) append(journal, "exit hook");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0);
}

// A program that cannot be run is found out before anything exits: the application runs on
// whole. One that passes the check but still cannot be started ends the process with a failure.
TEST(ShellRestart, AProgramThatCannotRunLeavesTheAppWholeOrEndsItWithAFailure) {
  auto dir = std::filesystem::temp_directory_path() /
             ("uvy-shell-restart-target-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto not_a_program = dir / "not-a-program";
  std::ofstream(not_a_program) << "neither a script nor a binary\n";
  std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);
  const auto not_executable = dir / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=ShellRestartChild.RestartsIntoTheGivenProgram";
  const struct {
    std::filesystem::path target;
    int code;
    std::string journal;
  } cases[] = {
      {dir / "missing", 0, "start\nrestart failed: "},
      {not_executable, 0, "start\nrestart failed: "},
      {not_a_program, 1, "start\nexit hook\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    const auto journal = dir / "journal";
    std::filesystem::remove(journal);
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
    env_texts.push_back(std::string(kJournal) + "=" + journal.string());
    env_texts.push_back(std::string(kTarget) + "=" + c.target.string());
    std::vector<char*> env;
    for (auto& text : env_texts) env.push_back(text.data());
    env.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    const std::string run = read_all(journal);
    EXPECT_TRUE(run.starts_with(c.journal)) << run;
    // Left whole: the exit hook runs once, at the ordinary exit after the failed restart.
    if (c.code == 0) {
      EXPECT_TRUE(run.ends_with("\nexit hook\n")) << run;
      EXPECT_EQ(count_lines(run, "exit hook"), 1u) << run;
    } else {
      EXPECT_EQ(run, c.journal);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ShellRestart, TheExitHookRunsBeforeTheSameProgramStartsAgainWithTheSameArguments) {
  auto dir =
      std::filesystem::temp_directory_path() / ("uvy-shell-restart-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto journal = dir / "journal";
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=ShellRestartChild.RestartsOnceThenExits";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  env_texts.push_back(std::string(kJournal) + "=" + journal.string());
  std::vector<char*> env;
  for (auto& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);

  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string run = "start " + filter + "\nexit hook\n";
  EXPECT_EQ(read_all(journal), run + run);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace uvy::shell
