#include "platform/os/credential_store.hpp"

#include <gtest/gtest.h>

#include "tests/platform/os/credential_store_contract.hpp"

namespace uvy::os {
namespace {

TEST(MemoryCredentialStore, ItemLife) {
  MemoryCredentialStore store;
  contract::expect_item_life(store, "com.brindlecove.uvy.test");
}

TEST(MemoryCredentialStore, ItemsKeptApart) {
  MemoryCredentialStore store;
  contract::expect_items_kept_apart(store, "com.brindlecove.uvy.test");
}

}  // namespace
}  // namespace uvy::os
