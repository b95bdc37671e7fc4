#include "platform/sim/fake_credential_store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/os/credential_store_contract.hpp"

namespace uvy::sim {
namespace {

constexpr std::string_view kService = "com.brindlecove.uvy.test";
constexpr std::string_view kAccount = "session@api.example.test";

TEST(FakeCredentialStore, KeepsTheContract) {
  FakeCredentialStore store;
  os::contract::expect_item_life(store, kService);
  os::contract::expect_items_kept_apart(store, kService);
}

TEST(FakeCredentialStore, FailingCallsLeaveItemsAlone) {
  FakeCredentialStore store;
  store.put(kService, kAccount, "kept");
  store.set_failing(CredentialOp::Read, true);
  store.set_failing(CredentialOp::Write, true);
  store.set_failing(CredentialOp::Remove, true);
  EXPECT_FALSE(store.read(kService, kAccount).has_value());
  EXPECT_FALSE(store.write(kService, kAccount, "new").has_value());
  EXPECT_FALSE(store.remove(kService, kAccount).has_value());
  EXPECT_EQ(store.item(kService, kAccount), "kept");
  EXPECT_EQ(store.calls(CredentialOp::Read), 1u);
  EXPECT_EQ(store.calls(CredentialOp::Write), 1u);
  EXPECT_EQ(store.calls(CredentialOp::Remove), 1u);

  store.set_failing(CredentialOp::Read, false);
  EXPECT_EQ(store.read(kService, kAccount).value(), "kept");
}

TEST(FakeCredentialStore, HeldCallWaitsForRelease) {
  FakeCredentialStore store;
  store.put(kService, kAccount, "before");
  store.hold(CredentialOp::Read);
  std::optional<std::string> seen;
  std::thread reader([&] { seen = store.read(kService, kAccount).value(); });
  ASSERT_TRUE(store.wait_until_held(CredentialOp::Read));
  // Other operations pass while the read waits; the read answers what it found on entry.
  store.put(kService, kAccount, "after");
  EXPECT_EQ(store.item(kService, kAccount), "after");
  store.release(CredentialOp::Read);
  reader.join();
  EXPECT_EQ(seen, "before");
}

}  // namespace
}  // namespace uvy::sim
