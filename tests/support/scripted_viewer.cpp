#include "support/scripted_viewer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ovindra::incoming_test {

namespace {

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) throw std::invalid_argument(address);
  return where;
}

}  // namespace

ScriptedViewer::ScriptedViewer(const lan_test::LanNetwork& lan, const std::string& source, std::uint16_t port) {
  socket_ = lan.socket(0, SOCK_STREAM);
  if (socket_ < 0) throw std::runtime_error("cannot make a socket in the namespace");
  const sockaddr_in from = ipv4(source, 0);
  const sockaddr_in to = ipv4("127.0.0.1", port);
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    throw std::runtime_error("cannot connect from " + source + " to port " + std::to_string(port));
}

ScriptedViewer::~ScriptedViewer() {
  if (socket_ >= 0) ::close(socket_);
}

void ScriptedViewer::send_bytes(const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const auto n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("the host no longer takes bytes");
    sent += static_cast<std::size_t>(n);
  }
}

void ScriptedViewer::send(const nlohmann::json& message) {
  const std::string text = message.dump();
  const auto size = static_cast<std::uint32_t>(text.size());
  std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                    static_cast<char>(size)};
  send_bytes(frame + text);
}

void ScriptedViewer::stop_sending() { ::shutdown(socket_, SHUT_WR); }

void ScriptedViewer::fill(std::size_t wanted, std::chrono::steady_clock::time_point deadline) {
  while (received_.size() < wanted && !ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{socket_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return;
    char chunk[4096];
    const auto n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<nlohmann::json> ScriptedViewer::read(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  fill(4, deadline);
  if (received_.size() < 4) return std::nullopt;
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<std::uint8_t>(received_[i]);
  fill(4 + size, deadline);
  if (received_.size() < 4 + size) return std::nullopt;
  auto message = nlohmann::json::parse(received_.substr(4, size));
  received_.erase(0, 4 + size);
  return message;
}

bool ScriptedViewer::closed(std::chrono::milliseconds limit) {
  fill(received_.size() + 1, std::chrono::steady_clock::now() + limit);
  return ended_ && received_.empty();
}

nlohmann::json hello(const std::string& remote_id, const std::string& name, std::optional<std::string> target_id,
                     unsigned protocol) {
  return {{"type", "hello"},
          {"protocol", protocol},
          {"remoteId", remote_id},
          {"name", name},
          {"targetId", target_id ? nlohmann::json(*target_id) : nlohmann::json(nullptr)},
          {"appVersion", "0.2.0"}};
}

}  // namespace ovindra::incoming_test
