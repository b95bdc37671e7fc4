// These suites run the whole application in this process as well as in child processes. Tasks the
// application gave up on at its exit (a request still in flight) may still run on their threads,
// so the process ends as the program itself does: without the libraries' exit-time clean-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "uvy/build_config.hpp"

namespace {

// The program's service address is fixed when it is built. Only a build against the dev service
// (the default and sanitizer presets) keeps these runs on loopback; any other build would send
// them to the real service, so they skip and say why.
class DevServiceBuild final : public ::testing::Environment {
 public:
  void SetUp() override {
    constexpr std::string_view kDevServiceBaseUrl = "http://127.0.0.1:8787/";
    if (std::string_view(uvy::build::kServiceBaseUrl) != kDevServiceBaseUrl) {
      GTEST_SKIP() << "the program was built against " << uvy::build::kServiceBaseUrl
                   << ", not the dev service's " << kDevServiceBaseUrl
                   << " (configure with a preset: cmake --preset default)";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DevServiceBuild);
  const int code = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
