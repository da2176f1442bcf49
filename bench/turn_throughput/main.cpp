// Throughput of relayed media: 1200-byte packets as ChannelData through coturn (one relay
// thread pinned to one core) to a second client, next to the same packets sent directly
// between the two sockets. Needs root (it builds its own network namespaces).
//
//   turn_throughput [packets]

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "integration/turn/lab.hpp"
#include "integration/turn/turn_client.hpp"

namespace {

using namespace ovindra::webrtc::turn;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::size_t kPayload = 1200;
constexpr std::size_t kWindow = 64;  // packets in flight; keeps the path from dropping

struct Figures {
  std::size_t delivered = 0;
  std::size_t lost = 0;
  double seconds = 0;
  double pps() const { return delivered / seconds; }
  double mbps() const { return pps() * kPayload * 8 / 1e6; }
};

// Sends `packets` frames made by `frame_for` from `from` while keeping at most kWindow
// undelivered, and counts what arrives at `to`.
Figures measure(int from, const udp::endpoint& destination, int to, std::size_t packets,
                const std::function<std::vector<std::uint8_t>(std::size_t)>& frame_for) {
  Figures figures;
  std::vector<std::uint8_t> buffer(2048);
  std::size_t sent = 0, settled = 0;
  const auto start = std::chrono::steady_clock::now();
  while (settled < packets) {
    while (sent < packets && sent - settled < kWindow) {
      const auto frame = frame_for(sent++);
      ::sendto(from, frame.data(), frame.size(), 0, destination.data(), static_cast<socklen_t>(destination.size()));
    }
    pollfd wait{to, POLLIN, 0};
    if (::poll(&wait, 1, 50) == 0) {  // nothing for 50 ms: what is in flight is lost
      figures.lost += sent - settled;
      settled = sent;
      continue;
    }
    while (::recv(to, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
      ++figures.delivered;
      ++settled;
    }
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return figures;
}

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void print(const char* what, const Figures& figures) {
  std::printf("%-32s %10.0f packets/s %8.1f Mbit/s  (%zu delivered, %zu lost, %.2f s)\n", what, figures.pps(),
              figures.mbps(), figures.delivered, figures.lost, figures.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t packets = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  if (geteuid() != 0) {
    std::fprintf(stderr, "turn_throughput needs root for its network namespaces\n");
    return 1;
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const int server_cpu = cpus > 1 ? 1 : 0;
  lab::TempDir dir;
  lab::Network network;
  lab::Coturn coturn(network, dir.path(), lab::CoturnOptions{.cpu = server_cpu});
  if (!coturn.ok() || !network.enter_client()) {
    std::fprintf(stderr, "cannot start coturn in a test network\n");
    return 1;
  }
  pin_to(0);

  asio::io_context io;
  std::unique_ptr<lab::TurnClient> client;
  std::optional<udp::socket> peer;
  ovindra::rtc::SocketAddress peer_address;
  bool bound = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    const auto credentials = coturn.credentials();
    const TurnServer server{lab::kServerIp, lab::kPort, TurnTransport::Udp};  // named: see the GCC 12 note in transport
    auto opened = co_await lab::TurnClient::open(server, lab::kClientIp, credentials.username, credentials.password);
    if (!opened) co_return;
    client = std::move(*opened);
    client->allocation().start(client->now());
    const auto ready = co_await client->next_event(5s);
    if (!ready || !std::holds_alternative<RelayReady>(*ready)) co_return;
    peer.emplace(io, udp::endpoint(asio::ip::make_address(lab::kClientIp), 0));
    peer_address = transport::from_endpoint(peer->local_endpoint());
    client->send(*client->allocation().send_to_peer(peer_address, std::vector<std::uint8_t>(1), client->now()));
    co_await client->run_for(300ms);
    const auto probe = client->allocation().send_to_peer(peer_address, std::vector<std::uint8_t>(1), client->now());
    bound = probe && probe->at(0) == 0x40;
  }, asio::detached);
  io.run_for(10s);
  if (!bound) {
    std::fprintf(stderr, "no channel through coturn:\n%s", coturn.log().c_str());
    return 1;
  }
  int buffer_size = 8 << 20;
  setsockopt(peer->native_handle(), SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  auto* udp_socket = client->udp_socket();
  while (::recv(peer->native_handle(), nullptr, 0, MSG_DONTWAIT) >= 0) {
  }

  const std::vector<std::uint8_t> payload(kPayload, 0x5A);
  const auto server = transport::to_endpoint<udp::endpoint>(client->server());
  const auto peer_endpoint = peer->local_endpoint();
  const auto now = client->now();
  const auto relayed = measure(udp_socket->native_handle(), server, peer->native_handle(), packets, [&](std::size_t) {
    return *client->allocation().send_to_peer(peer_address, payload, now);
  });
  const auto direct = measure(udp_socket->native_handle(), peer_endpoint, peer->native_handle(), packets,
                              [&](std::size_t) { return payload; });

  std::printf("ChannelData of %zu bytes, window %zu, client on CPU 0, coturn (1 relay thread) on CPU %d\n", kPayload,
              kWindow, server_cpu);
  print("through coturn (ChannelData)", relayed);
  print("reference: direct UDP", direct);
  std::printf("ratio relayed/direct: %.2f\n", relayed.pps() / direct.pps());
  return 0;
}
