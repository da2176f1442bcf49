#include "integration/session/scripted_lan_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ovindra::testing {

namespace {

constexpr int kWaitMs = 10000;

// Bound to 127.0.0.1 on a port of the kernel's choice, listening with `backlog`.
int loopback_listener(int backlog, sockaddr_in& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address = {.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on loopback");
  return listener;
}

bool readable(int socket) {
  pollfd ready{socket, POLLIN, 0};
  return ::poll(&ready, 1, kWaitMs) == 1;
}

}  // namespace

std::string frame_of(std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                     static_cast<char>(size)} +
         std::string(text);
}

ScriptedLanHost::ScriptedLanHost() {
  sockaddr_in address{};
  listener_ = loopback_listener(4, address);
  port_ = ntohs(address.sin_port);
}

ScriptedLanHost::~ScriptedLanHost() {
  if (connection_ >= 0) ::close(connection_);
  ::close(listener_);
}

void ScriptedLanHost::accept() {
  if (!readable(listener_)) throw std::runtime_error("nobody connected");
  connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string ScriptedLanHost::read_exactly(std::size_t size, bool& closed) {
  std::string bytes(size, '\0');
  for (std::size_t have = 0; have < size;) {
    if (!readable(connection_)) throw std::runtime_error("the viewer sent nothing");
    const auto n = ::read(connection_, bytes.data() + have, size - have);
    if (n <= 0) {
      closed = true;
      return {};
    }
    have += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<nlohmann::ordered_json> ScriptedLanHost::next_message() {
  bool closed = false;
  const std::string length = read_exactly(4, closed);
  if (closed) return std::nullopt;
  const auto size = (std::size_t(std::uint8_t(length[0])) << 24) | (std::size_t(std::uint8_t(length[1])) << 16) |
                    (std::size_t(std::uint8_t(length[2])) << 8) | std::size_t(std::uint8_t(length[3]));
  const std::string text = read_exactly(size, closed);
  if (closed) throw std::runtime_error("the viewer closed the connection inside a frame");
  return nlohmann::ordered_json::parse(text);
}

nlohmann::ordered_json ScriptedLanHost::read_message() {
  auto message = next_message();
  if (!message) throw std::runtime_error("the viewer closed the connection");
  return std::move(*message);
}

void ScriptedLanHost::send(const nlohmann::ordered_json& message) { send_bytes(frame_of(message.dump())); }

void ScriptedLanHost::send_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("cannot send to the viewer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

FullListener::FullListener() {
  sockaddr_in address{};
  listener_ = loopback_listener(0, address);
  port_ = ntohs(address.sin_port);
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot fill the accept queue");
}

FullListener::~FullListener() {
  ::close(filler_);
  ::close(listener_);
}

std::uint16_t closed_port() {
  ScriptedLanHost probe;
  return probe.port();
}

}  // namespace ovindra::testing
