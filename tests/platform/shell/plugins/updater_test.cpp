#include "platform/shell/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins/minisign.hpp"
#include "platform/shell/testing.hpp"
#include "tests/platform/shell/plugins/test_signer.hpp"
#include "tests/support/temp_dir.hpp"

namespace uvy::shell {
namespace {

namespace fs = std::filesystem;
using testing::TestSigner;

using ::uvy::test_support::TempDir;

using ::uvy::test_support::read_all;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Answers by URL; records every request.
class FakeFetch final : public HttpFetch {
 public:
  boost::asio::awaitable<std::expected<FetchResponse, FetchError>> get(
      FetchRequest request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = answers_.find(request.url);
    if (found == answers_.end())
      co_return std::unexpected(FetchError{FetchError::Kind::Failed, "no route"});
    auto answer = found->second;
    if (answer && answer->body.size() > request.body_limit) {
      co_return std::unexpected(FetchError{FetchError::Kind::TooLarge, "too large"});
    }
    if (!answer)
      co_return std::unexpected(FetchError{FetchError::Kind::Failed, "connection reset"});
    co_return *answer;
  }

  void answer(std::string url, std::optional<FetchResponse> response) {
    std::lock_guard lock(mutex_);
    answers_[std::move(url)] = std::move(response);
  }
  std::vector<FetchRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<FetchResponse>> answers_;
  std::vector<FetchRequest> requests_;
};

Result<bool> numeric_newer(std::string_view offered, std::string_view current) {
  // Enough order for these tests: "1.0.N" by N.
  if (!offered.starts_with("1.0.") || !current.starts_with("1.0.")) {
    return std::unexpected(std::string("not a version"));
  }
  return std::stoi(std::string(offered.substr(4))) > std::stoi(std::string(current.substr(4)));
}

constexpr std::string_view kEndpoint =
    "https://feed.test/desktop/update/{{target}}/{{arch}}/{{current_version}}";
constexpr std::string_view kFilled = "https://feed.test/desktop/update/darwin/x86_64/1.0.2";
constexpr std::string_view kDownload = "https://feed.test/download/uvy-1.0.3";

struct UpdaterFixture {
  TempDir dir;
  TestSigner signer;
  std::shared_ptr<FakeFetch> fetch = std::make_shared<FakeFetch>();
  fs::path program = dir.path() / "uvy";
  runtime::Runtime rt;
  std::unique_ptr<App> app;

  explicit UpdaterFixture(std::uint64_t max_download = 1 << 20) {
    std::ofstream(program, std::ios::binary) << "old program";
    ::chmod(program.c_str(), 0751);
    UpdaterOptions options;
    options.fetch = fetch;
    options.is_newer = numeric_newer;
    options.target = "darwin";
    options.arch = "x86_64";
    options.current_version = "1.0.2";
    options.executable = program;
    options.max_download_bytes = max_download;
    Builder builder;
    builder.plugin(updater_plugin(options));
    auto config = testing::test_config();
    config.plugins["updater"] = {{"endpoints", {std::string(kEndpoint)}},
                                 {"pubkey", signer.public_key_setting()},
                                 {"windows", {{"installMode", "passive"}}}};
    app = std::make_unique<App>(std::move(builder.build(config).value()));
  }

  void offer(std::string version, std::string_view bytes, std::string signature) {
    Json manifest = {{"version", version},
                     {"date", "2026-12-01T00:00:00Z"},
                     {"notes", "fixes"},
                     {"url", std::string(kDownload)},
                     {"signature", signature}};
    fetch->answer(std::string(kFilled), FetchResponse{200, manifest.dump()});
    fetch->answer(std::string(kDownload), FetchResponse{200, std::string(bytes)});
  }

  Updater updater() { return build_updater(app->handle()).value(); }
  Result<std::optional<Update>> check() { return rt.block_on(updater().check()).value(); }
  Result<std::vector<std::uint8_t>> download(const Update& update) {
    auto u = updater();
    return rt.block_on(u.download(update)).value();
  }
};

TEST(UpdaterCheck, AsksTheFilledEndpointAndReadsItsAnswer) {
  struct Case {
    const char* name;
    std::optional<FetchResponse> answer;
    bool ok;
    std::optional<std::string> version;  // of the update found
    std::string error;
  };
  const Case cases[] = {
      {"no content", FetchResponse{204, ""}, true, std::nullopt, ""},
      {"server error", FetchResponse{500, "oops"}, false, std::nullopt,
       std::string(kBadStatusText)},
      {"not found", FetchResponse{404, ""}, false, std::nullopt, std::string(kBadStatusText)},
      {"newer", FetchResponse{200, R"({"version":"1.0.3","url":"u","signature":"s","extra":1})"},
       true, "1.0.3", ""},
      {"equal", FetchResponse{200, R"({"version":"1.0.2","url":"u","signature":"s"})"}, true,
       std::nullopt, ""},
      {"older", FetchResponse{200, R"({"version":"1.0.1","url":"u","signature":"s"})"}, true,
       std::nullopt, ""},
      {"duplicate key",
       FetchResponse{200, R"({"version":"1.0.3","version":"1.0.9","url":"u","signature":"s"})"},
       false, std::nullopt, "invalid update manifest"},
      {"no url", FetchResponse{200, R"({"version":"1.0.3","signature":"s"})"}, false, std::nullopt,
       "invalid update manifest"},
      {"bad version", FetchResponse{200, R"({"version":"v2","url":"u","signature":"s"})"}, false,
       std::nullopt, "update version: not a version"},
      {"unreachable", std::nullopt, false, std::nullopt,
       "update endpoint request failed: connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fx;
    fx.fetch->answer(std::string(kFilled), c.answer);
    auto found = fx.check();
    ASSERT_EQ(found.has_value(), c.ok) << (found ? "" : found.error());
    if (c.ok) {
      ASSERT_EQ(found->has_value(), c.version.has_value());
      if (c.version) {
        EXPECT_EQ((*found)->version, *c.version);
        EXPECT_EQ((*found)->current_version, "1.0.2");
        EXPECT_EQ((*found)->download_url, "u");
      }
    } else {
      EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
    }
    auto requests = fx.fetch->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, kFilled);
  }
}

TEST(UpdaterBuild, FailsWithoutEndpointsOrAUsableKey) {
  const std::pair<const char*, Json> cases[] = {
      {"no settings", Json()},
      {"no endpoints", Json{{"pubkey", TestSigner().public_key_setting()}}},
      {"no key", Json{{"endpoints", {"https://x/"}}}},
      {"key not base64", Json{{"endpoints", {"https://x/"}}, {"pubkey", "not base64!"}}},
      {"key of another kind",
       Json{{"endpoints", {"https://x/"}},
            {"pubkey", minisign::base64_encode(std::string_view("untrusted comment: x\nAAAA\n"))}}},
  };
  for (const auto& [name, settings] : cases) {
    SCOPED_TRACE(name);
    Builder builder;
    UpdaterOptions options;
    options.fetch = std::make_shared<FakeFetch>();
    options.is_newer = numeric_newer;
    builder.plugin(updater_plugin(options));
    auto config = testing::test_config();
    if (!settings.is_null()) config.plugins["updater"] = settings;
    auto app = builder.build(config);
    ASSERT_TRUE(app) << app.error();
    EXPECT_FALSE(build_updater(app->handle()));
  }
}

TEST(UpdaterDownload, GivesTheBytesOnlyWhenTheSignatureVerifies) {
  const std::string bytes = "new program bytes";
  TestSigner other;
  struct Case {
    const char* name;
    std::function<std::string(const TestSigner&)> signature;
    std::string served;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"prehashed", [&](const TestSigner& s) { return s.signature(bytes); }, bytes, ""},
      {"legacy", [&](const TestSigner& s) { return s.signature(bytes, {.prehashed = false}); },
       bytes, ""},
      {"another key", [&](const TestSigner&) { return other.signature(bytes); }, bytes,
       std::string(minisign::kOtherKeyText)},
      {"another key claiming our id",
       [&](const TestSigner& s) { return other.signature(bytes, {.claimed_key_id = s.key_id()}); },
       bytes, std::string(minisign::kBadSignatureText)},
      {"tampered bytes", [&](const TestSigner& s) { return s.signature(bytes); }, bytes + "!",
       std::string(minisign::kBadSignatureText)},
      {"tampered legacy bytes",
       [&](const TestSigner& s) { return s.signature(bytes, {.prehashed = false}); },
       "New program bytes", std::string(minisign::kBadSignatureText)},
      {"forged trusted comment",
       [&](const TestSigner& s) {
         return s.signature(bytes, {.forged_trusted_comment = "timestamp:0"});
       },
       bytes, std::string(minisign::kBadTrustedCommentText)},
      {"not a signature", [&](const TestSigner&) { return std::string("bm9uZQ=="); }, bytes,
       "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fx;
    fx.offer("1.0.3", c.served, c.signature(fx.signer));
    auto found = fx.check();
    ASSERT_TRUE(found && *found);
    auto downloaded = fx.download(**found);
    if (c.error.empty()) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), bytes);
    } else {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error(), c.error);
    }
  }
}

TEST(UpdaterDownload, FailsOnAnErrorStatusAFailedTransferAndAnOversizeBody) {
  UpdaterFixture fx(/*max_download=*/16);
  const std::string big(17, 'x');
  fx.offer("1.0.3", big, fx.signer.signature(big));
  auto update = fx.check().value().value();
  auto oversize = fx.download(update);
  ASSERT_FALSE(oversize);
  EXPECT_EQ(oversize.error(), "the update download is larger than 16 bytes");
  EXPECT_EQ(fx.fetch->requests().back().body_limit, 16u);

  fx.fetch->answer(std::string(kDownload), FetchResponse{503, ""});
  EXPECT_EQ(fx.download(update).error(), "the update download answered with status 503");
  fx.fetch->answer(std::string(kDownload), std::nullopt);
  EXPECT_EQ(fx.download(update).error(), "the update download failed: connection reset");
}

TEST(UpdaterInstall, ReplacesTheProgramKeepingItsModeAndLeavesNoTemporaryFile) {
  UpdaterFixture fx;
  const std::string bytes = "#!/bin/sh\necho new\n";
  fx.offer("1.0.3", bytes, fx.signer.signature(bytes));
  auto update = fx.check().value().value();
  auto u = fx.updater();
  ASSERT_TRUE(u.install(update, bytes_of(bytes)));
  EXPECT_EQ(read_all(fx.program), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(fx.program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(std::distance(fs::directory_iterator(fx.dir.path()), fs::directory_iterator()), 1);

  // Bytes that do not match the signature never reach the disk.
  auto refused = u.install(update, bytes_of("something else"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), minisign::kBadSignatureText);
  EXPECT_EQ(read_all(fx.program), bytes);
}

TEST(UpdaterInstall, AFailedRenameLeavesTheOldProgramAndNoTemporaryFile) {
  UpdaterFixture fx;
  const std::string bytes = "new";
  fx.offer("1.0.3", bytes, fx.signer.signature(bytes));
  auto update = fx.check().value().value();
  // A folder in the program's place: everything but the rename succeeds.
  fs::remove(fx.program);
  fs::create_directories(fx.program / "inside");
  auto result = fx.updater().install(update, bytes_of(bytes));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("couldn't put the new program in place"))
      << result.error();
  EXPECT_TRUE(fs::is_directory(fx.program / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(fx.dir.path()), fs::directory_iterator()), 1);
}

TEST(UpdaterUrl, FillsEachPlaceholderOnceFromLeftToRight) {
  EXPECT_EQ(fill_update_url(kEndpoint, "darwin", "x86_64", "1.0.2"), kFilled);
  EXPECT_EQ(fill_update_url("{{arch}}{{arch}}/{{target", "{{arch}}", "a", "v"), "aa/{{target");
  EXPECT_EQ(fill_update_url("{{target}}", "{{arch}}", "a", "v"), "{{arch}}");
}

TEST(Minisign, ReadsWhatTheMinisignToolWrites) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "minisign is installed by scripts/bootstrap";
  }
  TempDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  std::ofstream(at("file"), std::ios::binary) << "payload\n";
  std::string commands =
      "cd '" + dir.path().string() +
      "' && minisign -G -W -p pk -s sk >/dev/null 2>&1 </dev/null"
      " && minisign -S -s sk -m file -t 'made by the tool' >/dev/null 2>&1 </dev/null"
      " && minisign -S -l -s sk -m file -x legacy.minisig >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(commands.c_str()), 0);
  auto key = minisign::parse_public_key(read_all(at("pk")));
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(minisign::decode_public_key(minisign::base64_encode(read_all(at("pk")))));
  for (const char* name : {"file.minisig", "legacy.minisig"}) {
    SCOPED_TRACE(name);
    auto signature = minisign::parse_signature(read_all(at(name)));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, std::string_view(name) == "file.minisig");
    EXPECT_TRUE(minisign::verify(*key, *signature, bytes_of("payload\n")));
    EXPECT_EQ(minisign::verify(*key, *signature, bytes_of("payload!")).error(),
              minisign::kBadSignatureText);
  }
  EXPECT_EQ(minisign::parse_signature(read_all(at("file.minisig")))->trusted_comment,
            "made by the tool");
}

TEST(Minisign, Base64IsStrict) {
  EXPECT_EQ(minisign::base64_decode("aGk=").value(), "hi");
  EXPECT_EQ(minisign::base64_decode("aGkh").value(), "hi!");
  EXPECT_EQ(minisign::base64_decode("").value(), "");
  for (const char* bad : {"aGk", "aG=k", "a Gk", "aGl=", "aGk=aGk=", "====", "aGk\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(minisign::base64_decode(bad));
  }
  const std::string all = "\x00\x01\xfe\xff text";
  EXPECT_EQ(minisign::base64_decode(minisign::base64_encode(all)).value(), all);
}

}  // namespace
}  // namespace uvy::shell
