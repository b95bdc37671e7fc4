#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/config/build_settings.hpp"
#include "app/config/identity.hpp"
#include "app/tray/tray_menu.hpp"
#include "app/updates/update_fetch.hpp"
#include "app/updates/updater_task.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/testing.hpp"
#include "tests/platform/shell/plugins/test_signer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/test_ca.hpp"
#include "tools/dev-service/updates.hpp"

extern char** environ;

namespace uvy::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::testing::TestSigner;

using ::uvy::test_support::TempDir;

using ::uvy::test_support::read_all;

// The update feed of a local service over verified TLS, and an app whose updater replaces a
// program file in a temporary folder.
struct FeedFixture {
  TempDir dir;
  fs::path program = dir.path() / "uvy";
  TestSigner signer;
  dev::TestCa ca = dev::TestCa::create().value();
  std::unique_ptr<dev::DevService> service =
      dev::DevService::start({.tls = ca.server_files()}).value();
  std::shared_ptr<dev::DevUpdates> feed = dev::install_update_feed(*service);
  std::unique_ptr<shell::App> app;

  explicit FeedFixture(std::uint64_t max_download = 1 << 20) {
    std::ofstream(program, std::ios::binary) << "#!/bin/sh\necho old\n";
    ::chmod(program.c_str(), 0755);
    auto transport = update_transport(ca.ca_file().string());
    EXPECT_TRUE(transport);
    auto options = updater_options(update_fetch(*transport));
    options.executable = program;
    options.max_download_bytes = max_download;
    shell::Builder builder;
    builder.plugin(shell::updater_plugin(std::move(options)));
    auto config = shell::testing::test_config();
    config.plugins["updater"] = {
        {"endpoints", {service->origin() + std::string(config::kUpdatePath)}},
        {"pubkey", signer.public_key_setting()},
        {"windows", {{"installMode", "passive"}}}};
    app = std::make_unique<shell::App>(std::move(builder.build(config).value()));
  }

  void release(std::string version, std::string bytes, std::string signature) {
    feed->set_release(dev::DevRelease{.version = std::move(version),
                                      .notes = "fixes",
                                      .bytes = std::move(bytes),
                                      .signature = std::move(signature)});
  }

  std::string feed_path() const {
    auto target = config::update_target_for_this_build(std::string(config::kVersionText));
    return "/desktop/update/" + target.target + "/" + target.arch + "/1.0.2";
  }

  // Checks, downloads and installs as the loop and the menu item do; the first failure's text.
  struct Outcome {
    std::string result;  // "up to date", "installed", or the error
  };
  Outcome run() {
    auto backend = shell_update_backend(app->handle());
    auto rt = app->handle().runtime();
    auto found = rt->block_on(backend->check()).value();
    if (!found) return {found.error()};
    if (!*found) return {"up to date"};
    auto update = **found;
    auto bytes = rt->block_on(backend->download(update)).value();
    if (!bytes) return {bytes.error()};
    auto installed = backend->install(update, *bytes);
    if (!installed) return {installed.error()};
    return {"installed"};
  }
};

TEST(UpdateFeed, ChecksDownloadsVerifiesAndInstallsFromTheService) {
  const std::string bytes = "#!/bin/sh\necho new\n";
  TestSigner other;
  struct Case {
    const char* name;
    std::function<void(FeedFixture&)> arrange;
    std::string result;
  };
  const Case cases[] = {
      {"no release: 204", [](FeedFixture&) {}, "up to date"},
      {"a valid signed update",
       [&](FeedFixture& fx) { fx.release("1.0.3", bytes, fx.signer.signature(bytes)); },
       "installed"},
      {"signed by another key",
       [&](FeedFixture& fx) { fx.release("1.0.3", bytes, other.signature(bytes)); },
       std::string(shell::minisign::kOtherKeyText)},
      {"tampered bytes",
       [&](FeedFixture& fx) {
         fx.release("1.0.3", bytes + "rm -rf ~\n", fx.signer.signature(bytes));
       },
       std::string(shell::minisign::kBadSignatureText)},
      {"a bad trusted comment",
       [&](FeedFixture& fx) {
         fx.release("1.0.3", bytes,
                    fx.signer.signature(bytes, {.forged_trusted_comment = "file:other.bin"}));
       },
       std::string(shell::minisign::kBadTrustedCommentText)},
      {"the running version",
       [&](FeedFixture& fx) { fx.release("1.0.2", bytes, fx.signer.signature(bytes)); },
       "up to date"},
      {"an older version",
       [&](FeedFixture& fx) { fx.release("1.0.1", bytes, fx.signer.signature(bytes)); },
       "up to date"},
      {"a failing endpoint",
       [&](FeedFixture& fx) {
         fx.service->enqueue("GET", fx.feed_path(), dev::Answer::error(500, "internal", "down"));
       },
       std::string(shell::kBadStatusText)},
      {"a failed download",
       [&](FeedFixture& fx) {
         fx.release("1.0.3", bytes, fx.signer.signature(bytes));
         fx.service->enqueue("GET", "/desktop/download/uvy-update.bin",
                             dev::Answer::error(502, "bad_gateway", "no"));
       },
       "the update download answered with status 502"},
      {"a download cut short",
       [&](FeedFixture& fx) {
         fx.release("1.0.3", bytes, fx.signer.signature(bytes));
         auto cut = dev::Answer::filled(200, 4096);
         fx.service->enqueue("GET", "/desktop/download/uvy-update.bin", cut.cut_after(100));
       },
       "the update download failed:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedFixture fx;
    c.arrange(fx);
    auto outcome = fx.run();
    EXPECT_TRUE(outcome.result.starts_with(c.result)) << outcome.result;
    EXPECT_EQ(read_all(fx.program), c.result == "installed" ? bytes : "#!/bin/sh\necho old\n");
    auto asked = fx.service->requests("GET", fx.feed_path());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("accept"), "application/json");
  }
}

TEST(UpdateFeed, AnOversizeDownloadIsRefused) {
  FeedFixture fx(/*max_download=*/1024);
  const std::string big(4096, 'x');
  fx.release("1.0.3", big, fx.signer.signature(big));
  EXPECT_EQ(fx.run().result, "the update download is larger than 1024 bytes");
  EXPECT_EQ(read_all(fx.program), "#!/bin/sh\necho old\n");
}

constexpr const char* kRestartDir = "UVY_UPDATE_RESTART_DIR";

// Runs only as the child of the test below. The loop finds the update at once, installs it at
// its next pass, and the process becomes the new program, which writes the journal.
TEST(UpdateRestartChild, InstallsAndRestartsIntoTheNewProgram) {
  const char* dir_env = std::getenv(kRestartDir);
  if (dir_env == nullptr) GTEST_SKIP() << "run by UpdateRestart";
  const fs::path dir = dir_env;
  const fs::path journal = dir / "journal";

  TestSigner signer;
  auto ca = dev::TestCa::create().value();
  auto service = dev::DevService::start({.tls = ca.server_files()}).value();
  auto feed = dev::install_update_feed(*service);
  const std::string bytes = "#!/bin/sh\necho \"new program $*\" >> '" + journal.string() + "'\n";
  feed->set_release(
      dev::DevRelease{.version = "1.0.3", .bytes = bytes, .signature = signer.signature(bytes)});

  auto options = updater_options(update_fetch(update_transport(ca.ca_file().string()).value()));
  options.executable = dir / "uvy";
  shell::Builder builder;
  builder.plugin(shell::updater_plugin(std::move(options)));
  auto config = shell::testing::test_config();
  config.plugins["updater"] = {
      {"endpoints", {service->origin() + std::string(config::kUpdatePath)}},
      {"pubkey", signer.public_key_setting()}};
  shell::testing::RunningApp running(std::move(builder.build(config).value()),
                                     [&](shell::AppHandle&, const shell::RunEvent& e) {
                                       if (e.kind == shell::RunEvent::Kind::Exit)
                                         std::ofstream(journal, std::ios::app) << "exit hook\n";
                                     });
  auto app = running.handle();
  app.manage(std::make_shared<PendingUpdate>());
  auto sleeper = std::make_shared<runtime::VirtualSleeper>();
  app.runtime()->spawn_detached(updater_task(app, make_recording_flag(), {.sleeper = sleeper}));
  ASSERT_TRUE(sleeper->wait_armed(1, 10000ms));
  sleeper->advance(60s);
  // The process is replaced before this runs out.
  sleeper->wait_armed(1, 10000ms);
  FAIL() << "no restart: " << read_all(journal);
}

TEST(UpdateRestart, TheLoopInstallsTheSignedUpdateAndRestartsIntoItAfterTheExitHook) {
  TempDir dir;
  const fs::path program = dir.path() / "uvy";
  std::ofstream(program, std::ios::binary) << "#!/bin/sh\nexit 3\n";
  ::chmod(program.c_str(), 0750);

  std::string self = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=UpdateRestartChild.InstallsAndRestartsIntoTheNewProgram";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  env_texts.push_back(std::string(kRestartDir) + "=" + dir.path().string());
  std::vector<char*> env;
  for (auto& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);

  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(dir.path() / "journal"), "exit hook\nnew program " + filter + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace uvy::app
