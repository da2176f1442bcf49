// The program goes online and is ended the way a person ends it. Under the address sanitizer its
// leak check looks at that exit: whatever the server connection held must be gone by then.

#include <gtest/gtest.h>

#include "integration/server/server_harness.hpp"

namespace ovindra::testing {
namespace {

class OnlineExit : public ServerHarnessTest {};

TEST_F(OnlineExit, EndsWithNothingLeftOnlineOrWhileTheServerIsAway) {
  for (const bool server_away : {false, true}) {
    HarnessProcess harness(root_, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-such-bus").string()}});
    ASSERT_EQ(status_in(harness, "online")["state"], "online");
    if (server_away) {
      server_.stop();
      EXPECT_EQ(status_in(harness, "retrying")["state"], "retrying");
    }
    EXPECT_EQ(harness.finish(), 0) << server_away;
  }
}

}  // namespace
}  // namespace ovindra::testing
