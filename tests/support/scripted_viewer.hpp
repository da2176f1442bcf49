#pragma once
// A viewer on the LAN that the test scripts frame by frame: it connects from an address of its
// namespace, sends frames (or any bytes) and reads what the host answers.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/lan_network.hpp"

namespace ovindra::incoming_test {

class ScriptedViewer {
 public:
  // From `source` (127.0.0.x: every loopback address is the namespace's own) to the host's port
  // on 127.0.0.1, inside computer 0 of `lan`. Throws when it cannot connect.
  ScriptedViewer(const lan_test::LanNetwork& lan, const std::string& source, std::uint16_t port);
  ~ScriptedViewer();
  ScriptedViewer(const ScriptedViewer&) = delete;
  ScriptedViewer& operator=(const ScriptedViewer&) = delete;

  void send(const nlohmann::json& message);
  void send_bytes(const std::string& bytes);
  // No more from this side; the host still may answer.
  void stop_sending();

  // The next frame; none when the host closed the connection first or sent nothing in time.
  std::optional<nlohmann::json> read(std::chrono::milliseconds limit);
  // True when the host closed the connection within the time, with nothing (more) to read.
  bool closed(std::chrono::milliseconds limit);

 private:
  // Reads until `wanted` bytes are there, the time is up or the connection closed.
  void fill(std::size_t wanted, std::chrono::steady_clock::time_point deadline);

  int socket_ = -1;
  std::string received_;
  bool ended_ = false;
};

// A hello as a viewer sends it.
nlohmann::json hello(const std::string& remote_id, const std::string& name,
                     std::optional<std::string> target_id = std::nullopt, unsigned protocol = 1);

}  // namespace ovindra::incoming_test
