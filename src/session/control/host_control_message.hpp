#pragma once
// The messages the host sends to the viewer on the input data channel.

#include <string>
#include <variant>
#include <vector>

namespace ovindra::session::control {

// Whether the person at the host currently lets the viewer control mouse and keyboard.
struct ControlMessage {
  bool allowed = false;
  bool operator==(const ControlMessage&) const = default;
};

// The host's display did not take input that the host tried to inject.
struct InputRefusedMessage {
  bool operator==(const InputRefusedMessage&) const = default;
};

// The host program's version and its feature names.
struct HostHelloMessage {
  std::string app;
  std::vector<std::string> features;
  bool operator==(const HostHelloMessage&) const = default;
};

using HostControlMessage = std::variant<ControlMessage, InputRefusedMessage, HostHelloMessage>;

// This program's hello: its version and the features "control", "verificationCode" and
// "inputRefused".
HostHelloMessage host_hello();

// Compact JSON, "t" first: {"t":"control","allowed":false}.
std::string serialize(const HostControlMessage& message);

// The form logs show: the variant's name and its members in braces, "Control { allowed: false }".
std::string log_form(const HostControlMessage& message);

}  // namespace ovindra::session::control
