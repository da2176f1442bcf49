#pragma once
// The other computer of a LAN session, on loopback: it accepts the viewer's connection and
// speaks the length-prefixed JSON frames, or whatever bytes the test wants it to send.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovindra::testing {

class ScriptedLanHost {
 public:
  ScriptedLanHost();
  ~ScriptedLanHost();
  ScriptedLanHost(const ScriptedLanHost&) = delete;
  ScriptedLanHost& operator=(const ScriptedLanHost&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:port", the target to connect to.
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

  // Takes the viewer's connection; throws when none comes within 10 s.
  void accept();
  // The viewer's next frame, or none once the viewer closed its side. Throws after 10 s.
  std::optional<nlohmann::ordered_json> next_message();
  // The next frame, which must come.
  nlohmann::ordered_json read_message();
  void send(const nlohmann::ordered_json& message);
  void send_bytes(std::string_view bytes);

 private:
  std::string read_exactly(std::size_t size, bool& closed);

  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

// The 4 length bytes, big-endian, and the text.
std::string frame_of(std::string_view text);

// A listener whose accept queue is already full: its kernel drops further connection attempts,
// so they stay pending until they time out.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// A port on loopback that nobody listens on.
std::uint16_t closed_port();

}  // namespace ovindra::testing
