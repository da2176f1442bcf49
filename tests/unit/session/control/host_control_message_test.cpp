#include "session/control/host_control_message.hpp"

#include <gtest/gtest.h>

namespace ovindra::session::control {
namespace {

TEST(HostControlMessage, SerializesCompactlyWithTheKindFirst) {
  const struct {
    HostControlMessage message;
    std::string text;
    std::string log;
  } cases[] = {
      {ControlMessage{false}, R"({"t":"control","allowed":false})", "Control { allowed: false }"},
      {ControlMessage{true}, R"({"t":"control","allowed":true})", "Control { allowed: true }"},
      {InputRefusedMessage{}, R"({"t":"inputRefused"})", "InputRefused"},
      {host_hello(), R"({"t":"hello","app":"0.2.0","features":["control","verificationCode","inputRefused"]})",
       R"(Hello { app: "0.2.0", features: ["control", "verificationCode", "inputRefused"] })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize(c.message), c.text);
    EXPECT_EQ(log_form(c.message), c.log);
  }
  EXPECT_EQ(serialize(ControlMessage{false}).size(), 31u);
  EXPECT_EQ(serialize(InputRefusedMessage{}).size(), 20u);
  EXPECT_EQ(serialize(host_hello()).size(), 84u);
}

}  // namespace
}  // namespace ovindra::session::control
