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
