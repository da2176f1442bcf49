// Feeds any text frame through what the connection run does with a message from the server once
// it is online: the envelope reader, the decision on it, and the registry of relayed sessions
// with its channels. Every frame is handled or dropped, nothing crashes, and the registry stays
// usable.

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "server/connection/dispatch_decision.hpp"
#include "server/sessions/server_sessions.hpp"
#include "support/manual_clock.hpp"

using namespace ovindra;

namespace {

struct World {
  boost::asio::io_context io;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  server::sessions::ServerSessions::Made made = server::sessions::ServerSessions::make(io.get_executor(), clock);
  std::deque<signaling::SignalChannel> hosted;  // the newest incoming sessions, read now and then
  int frames = 0;

  World() {
    // A session this computer asked for, for the per-session messages to find.
    channels.push_back(made.sessions->open_channel("s", false));
  }
  std::deque<signaling::SignalChannel> channels;
};

void drain(signaling::SignalChannel& channel) {
  while (channel.try_recv().item) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto incoming = server::messages::Incoming::parse(text);
  if (incoming) {
    const auto decision = server::connection::decide(*incoming);
    if (decision.kind == server::connection::Dispatch::Kind::disconnect && !decision.outcome) std::abort();
    if (decision.kind == server::connection::Dispatch::Kind::to_sessions) {
      if (auto request = world.made.sessions->handle_message(*incoming)) {
        world.hosted.push_back(std::move(request->channel));
        if (world.hosted.size() > 8) world.hosted.pop_front();
      }
    }
  }
  for (auto& channel : world.channels) drain(channel);
  for (auto& channel : world.hosted) drain(channel);
  while (world.made.outgoing.try_pop().item) {
  }
  world.io.restart();
  world.io.poll();
  // Now and then the run ends and the next registration lists no session.
  if (++world.frames % 64 == 0) {
    world.made.sessions->fail_pending_requests();
    world.made.sessions->reconcile({"s"});
  }
  return 0;
}
