// Signs this machine in to a service (the dev service by default) with an e-mail code and keeps
// the session in the Secret Service keychain, where the application loads it at start-up.
//   uvy-sign-in [base-url] [email] [code]
#include <cstdio>
#include <string>

#include "host/net/service_client.hpp"
#include "host/session/keychain_slot.hpp"
#include "host/session/session_store.hpp"
#include "host/signin/sign_in.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/runtime/runtime.hpp"

int main(int argc, char** argv) {
  using namespace uvy;
  const std::string base_url = argc > 1 ? argv[1] : "http://127.0.0.1:8787/";
  const std::string email = argc > 2 ? argv[2] : "demo@uvy.test";
  const std::string code = argc > 3 ? argv[3] : "123456";

  auto keychain = os::SecretServiceCredentialStore::open();
  if (!keychain) {
    std::fprintf(stderr, "uvy-sign-in: the keychain can't be opened\n");
    return 1;
  }
  host::ServiceHttpOptions http_options;
  http_options.base_url = base_url;
  http_options.app_version = "sign-in-tool";
  auto http = host::ServiceHttp::create(std::move(http_options));
  if (!http) {
    std::fprintf(stderr, "uvy-sign-in: %s is not a base address\n", base_url.c_str());
    return 1;
  }
  runtime::Runtime rt;
  const std::string host_name = [&] {
    std::string rest = base_url.substr(base_url.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of(":/"));
    return rest;
  }();
  auto session = host::SessionStore::create(
      host::SessionStoreOptions{host::KeychainSlot::keychain(*keychain, host_name), *http,
                                runtime::system_wall_clock(), &rt, rt.sleeper()});
  auto client = std::make_shared<host::ServiceClient>(
      *http, host::DeviceInfo{"mac", "Mac", "sign-in-tool"}, session);
  host::SignInProof proof = host::EmailCodeProof{email, code};
  auto result = rt.block_on(host::exchange_sign_in(*client, std::move(proof)));
  if (!result || !*result) {
    std::fprintf(stderr, "uvy-sign-in: the sign-in failed: %s\n",
                 result ? host::ipc_error_display(result->error()).c_str() : "aborted");
    return 1;
  }
  const auto* signed_in = std::get_if<host::SignedIn>(&**result);
  if (signed_in == nullptr) {
    std::fprintf(stderr, "uvy-sign-in: the session was not kept\n");
    return 1;
  }
  std::printf("signed in as %s (%s) on %s\n", email.c_str(), signed_in->user_id.c_str(),
              base_url.c_str());
  return 0;
}
