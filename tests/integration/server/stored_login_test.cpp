// The stored login whose key lives in the keyring, read while the keyring does not answer: the
// start does not wait for it, the connection tries again meanwhile, and once the keyring answers
// the same login signs in again, with the same Remote ID.

#include <gtest/gtest.h>

#include "integration/server/server_harness.hpp"
#include "support/keyring_session.hpp"

namespace ovindra::testing {
namespace {

using namespace std::chrono_literals;

class SlowKeyring : public ServerHarnessTest {};

TEST_F(SlowKeyring, AKeyringThatDoesNotAnswerHoldsNeitherTheStartNorTheRemoteId) {
  KeyringSession keyring(root_ / "keyring");
  std::string remote_id;
  {
    HarnessProcess first(root_, keyring.environment());
    ASSERT_EQ(status_in(first, "online")["state"], "online");
    remote_id = first.call("get_device_overview")["result"]["remoteId"];
    EXPECT_EQ(first.finish(), 0);
  }

  keyring.pause();
  const auto started = std::chrono::steady_clock::now();
  HarnessProcess second(root_, keyring.environment());  // back once the start has shown the window
  EXPECT_EQ(second.first_line(), (Json{{"shell", "showMain"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const Json waiting = status_in(second, "retrying");
  EXPECT_EQ(waiting["problem"], "storage") << waiting.dump();
  EXPECT_TRUE(waiting["retryAtMs"].is_number()) << waiting.dump();

  keyring.resume();
  EXPECT_EQ(status_in(second, "online")["state"], "online");
  EXPECT_EQ(second.call("get_device_overview")["result"]["remoteId"], remote_id);
  EXPECT_EQ(desk_.registrations(), 1);
  EXPECT_EQ(second.finish(), 0);
}

}  // namespace
}  // namespace ovindra::testing
