// Runs one rtc::Stack on a real UDP socket and the real clock, for the browser interop runner.
// Usage: rtc_stack_peer <IPv4 to bind>
// It speaks JSON lines: commands on stdin ({"cmd":"answer","sdp":…}, {"cmd":"send","texts":[…]},
// {"cmd":"restart"}, {"cmd":"close"}), events on stdout ({"event":"offer","sdp":…}, "ice",
// "open", "message", "pair", "closed", "error"). It ends on stdin's end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "rtc/stack.hpp"
#include "utils/json/strict_reader.hpp"

namespace {

using namespace ovindra;
using namespace ovindra::rtc;
using Clock = std::chrono::steady_clock;

void emit(const nlohmann::ordered_json& event) {
  const std::string line = event.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void fail(const std::string& text) { emit({{"event", "error"}, {"text", text}}); }

sockaddr_in to_sockaddr(const SocketAddress& addr) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(addr.port);
  std::memcpy(&out.sin_addr, addr.ip.octets().data(), 4);
  return out;
}

SocketAddress from_sockaddr(const sockaddr_in& in) {
  std::array<std::uint8_t, 4> octets{};
  std::memcpy(octets.data(), &in.sin_addr, 4);
  return {rtc::IpAddress::v4(octets), ntohs(in.sin_port)};
}

class Peer {
 public:
  Peer(int socket, SocketAddress local, std::shared_ptr<CryptoProvider> crypto)
      : socket_(socket), local_(local), stack_(StackConfig{.crypto = std::move(crypto)}, Clock::now()) {
    stack_.add_local_candidate(*Candidate::host(local_, Protocol::Udp));
    auto change = stack_.sdp_api();
    change.add_media_video_sendonly();
    input_ = change.add_channel({.label = "input"});
    offer(change);
  }

  void command(const std::string& line) {
    auto parsed = utils::json::read_strict(line);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd")) {
      return fail("unreadable command");
    }
    const auto& cmd = *parsed;
    const std::string name = cmd.value("cmd", "");
    if (name == "answer") {
      auto answer = parse_answer(cmd.value("sdp", ""));
      if (!answer) return fail("answer refused: " + answer.error());
      if (!pending_) return fail("no offer pending");
      if (auto accepted = stack_.accept_answer(std::move(*pending_), *answer); !accepted) {
        fail("answer refused: " + accepted.error());
      }
      pending_.reset();
    } else if (name == "send") {
      for (const auto& text : cmd.at("texts")) outbox_.push_back(text.get<std::string>());
    } else if (name == "restart") {
      auto change = stack_.sdp_api();
      change.ice_restart(true);
      offer(change);
    } else if (name == "close") {
      if (auto closed = stack_.close(); !closed) fail("close: " + closed.error());
    } else {
      fail("unknown command " + name);
    }
  }

  void receive() {
    std::array<std::uint8_t, 65536> buffer{};
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const auto got = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return;
    const Receive input{.time = Clock::now(),
                        .source = from_sockaddr(from),
                        .destination = local_,
                        .bytes = std::span(buffer.data(), static_cast<std::size_t>(got))};
    if (!stack_.accepts(input)) return;
    if (auto handled = stack_.handle_input(input); !handled) std::cerr << "input: " << handled.error() << "\n";
  }

  // Drains the stack; returns its next deadline.
  Instant drive() {
    if (auto timed = stack_.handle_timeout(Clock::now()); !timed) std::cerr << "timeout: " << timed.error() << "\n";
    for (;;) {
      flush_outbox();
      auto output = stack_.poll_output();
      if (!output) {
        fail("poll: " + output.error());
        return Clock::now() + std::chrono::milliseconds(10);
      }
      if (const auto* deadline = std::get_if<Instant>(&*output)) return *deadline;
      if (const auto* transmit = std::get_if<Transmit>(&*output)) {
        const auto to = to_sockaddr(transmit->destination);
        ::sendto(socket_, transmit->bytes.data(), transmit->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      } else {
        report(std::get<Event>(*output));
      }
    }
  }

 private:
  void offer(SdpChange& change) {
    auto made = change.apply();
    if (!made) return fail("nothing to offer");
    pending_.emplace(std::move(made->second));
    emit({{"event", "offer"}, {"sdp", made->first.text()}});
  }

  void flush_outbox() {
    auto* channel = stack_.channel(input_);
    while (channel && !outbox_.empty()) {
      const auto& text = outbox_.front();
      auto taken = channel->write(false, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      if (!taken) {
        outbox_.clear();
        return fail("write: " + taken.error());
      }
      if (!*taken) return;
      outbox_.pop_front();
    }
  }

  void report(const Event& event) {
    if (const auto* ice = std::get_if<EvIceState>(&event)) {
      emit({{"event", "ice"}, {"state", std::string(state_text(ice->state))}});
    } else if (const auto* open = std::get_if<EvChannelOpen>(&event)) {
      emit({{"event", "open"}, {"label", open->label}});
    } else if (const auto* data = std::get_if<EvChannelData>(&event)) {
      emit({{"event", "message"}, {"text", std::string(data->data.begin(), data->data.end())}});
    } else if (const auto* stats = std::get_if<EvPeerStats>(&event)) {
      if (stats->selected_pair && stats->selected_pair != selected_) {
        selected_ = stats->selected_pair;
        emit({{"event", "pair"}, {"local", selected_->first.to_string()}, {"remote", selected_->second.to_string()}});
      }
    } else if (std::holds_alternative<EvChannelClose>(event)) {
      emit({{"event", "channel-closed"}});
    } else if (std::holds_alternative<EvClosed>(event)) {
      emit({{"event", "closed"}});
    }
  }

  int socket_;
  SocketAddress local_;
  Stack stack_;
  ChannelId input_;
  std::optional<PendingOffer> pending_;
  std::deque<std::string> outbox_;
  std::optional<std::pair<SocketAddress, SocketAddress>> selected_;
};

int run(const char* bind_ip) {
  const auto ip = rtc::IpAddress::parse(bind_ip);
  if (!ip || !ip->is_v4()) return std::cerr << "an IPv4 address to bind is needed\n", 2;
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto bound = to_sockaddr({*ip, 0});
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    return std::cerr << "bind: " << std::strerror(errno) << "\n", 1;
  }
  socklen_t length = sizeof bound;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &length);
  auto crypto = CryptoProvider::create(std::chrono::system_clock::now());
  if (!crypto) return std::cerr << "certificate: " << crypto.error() << "\n", 1;

  Peer peer(sock, from_sockaddr(bound), *crypto);
  std::string pending_input;
  for (;;) {
    const auto deadline = peer.drive();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fds[2] = {{.fd = sock, .events = POLLIN, .revents = 0}, {.fd = STDIN_FILENO, .events = POLLIN, .revents = 0}};
    ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
    if (fds[0].revents & POLLIN) peer.receive();
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[65536];
      const auto got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) return 0;
      pending_input.append(chunk, static_cast<std::size_t>(got));
      for (auto end = pending_input.find('\n'); end != std::string::npos; end = pending_input.find('\n')) {
        peer.command(pending_input.substr(0, end));
        pending_input.erase(0, end + 1);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return std::cerr << "usage: rtc_stack_peer <IPv4 to bind>\n", 2;
  return run(argv[1]);
}
