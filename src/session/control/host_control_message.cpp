/*
 * Writes the host's control messages in two forms, JSON for the viewer and a readable text for
 * logs. Both visit the variant with one lambda per alternative, so a new alternative does not
 * compile until both handle it. The ordered JSON type keeps members as inserted, which puts "t"
 * first.
 */
#include "session/control/host_control_message.hpp"

#include <nlohmann/json.hpp>

#include "base/overloaded.hpp"

namespace ovindra::session::control {

namespace {

using Json = nlohmann::ordered_json;

// Dumping each text as JSON adds the quotes and escapes, so a quote inside a name cannot end it
// early: control and a"b give ["control", "a\"b"]. No texts give [].
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += Json(texts[i]).dump();
  }
  return out + "]";
}

}  // namespace

HostHelloMessage host_hello() { return {ZELVORA_VERSION, {"control", "verificationCode", "inputRefused"}}; }

std::string serialize(const HostControlMessage& message) {
  const Json json = std::visit(
      base::Overloaded{
          [](const ControlMessage& control) { return Json{{"t", "control"}, {"allowed", control.allowed}}; },
          [](const InputRefusedMessage&) { return Json{{"t", "inputRefused"}}; },
          [](const HostHelloMessage& hello) {
            return Json{{"t", "hello"}, {"app", hello.app}, {"features", hello.features}};
          },
      },
      message);
  return json.dump();
}

std::string log_form(const HostControlMessage& message) {
  return std::visit(base::Overloaded{
                        [](const ControlMessage& control) {
                          return std::string("Control { allowed: ") + (control.allowed ? "true" : "false") + " }";
                        },
                        [](const InputRefusedMessage&) { return std::string("InputRefused"); },
                        [](const HostHelloMessage& hello) {
                          return "Hello { app: " + Json(hello.app).dump() + ", features: " +
                                 quoted_list(hello.features) + " }";
                        },
                    },
                    message);
}

}  // namespace ovindra::session::control
