// These suites run the whole application in this process as well as in child processes. Tasks the
// application gave up on at its exit (a request still in flight) may still run on their threads,
// so the process ends as the program itself does: without the libraries' exit-time clean-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
