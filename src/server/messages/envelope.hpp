#pragma once
// The envelope of every rendezvous message, one JSON text per WebSocket text frame.
//
// Sent:     {"protocol_version":1,"type":…,"request_id":…,["session_id":…,]"payload":{…}}
// Received: {"type":…, "request_id"?, "session_id"?, "payload"?}, other keys ignored.

#include <optional>
#include <string>
#include <string_view>

#include "server/messages/record_fields.hpp"

namespace ovindra::server::messages {

inline constexpr std::uint32_t kProtocolVersion = 1;

struct Encoded {
  std::string request_id;  // the text under "request_id", for a caller that waits for an answer
  std::string text;
};

struct Outgoing {
  // A fresh version-4 request id for every message; the failure describes what could not be written.
  static Read<Encoded> encode(std::string_view type, const std::optional<std::string>& session_id,
                              const Json& payload);
};

struct Incoming {
  std::string type;
  std::optional<std::string> request_id;
  std::optional<std::string> session_id;
  Json payload;  // null when missing

  // A repeated key in the envelope object, nesting of 128 levels, anything after the object or a
  // "type" that is no text makes the frame unreadable. Keys below the envelope may repeat (the
  // last one counts). The failure names the member or the position, never the frame's content.
  static Read<Incoming> parse(std::string_view text);

  template <class Record>
  Read<Record> read_payload() const {
    return Record::read(payload);
  }
};

// Payloads of the messages the program sends.
namespace payload {
inline Json empty() { return Json::object(); }
inline Json auth_authenticate(const std::string& access_token) { return Json{{"access_token", access_token}}; }
Json device_register(const std::string& device_name, const std::string& os_version, const std::string& client_version);
inline Json session_request(const std::string& remote_id) { return Json{{"remote_id", remote_id}}; }
inline Json reason(std::string_view text) { return Json{{"reason", text}}; }
inline Json connection_type(std::string_view text) { return Json{{"connection_type", text}}; }
}  // namespace payload

}  // namespace ovindra::server::messages
