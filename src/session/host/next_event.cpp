/*
 * Finds the next thing for the session to do by looking first and sleeping second. look tests the
 * sources in turn, and next_event suspends only when it found nothing. A wake-up carries no item,
 * so the loop looks again after each one.
 */
#include "session/host/next_event.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace ovindra::session::host {

namespace {

// The first ready source, if any.
std::optional<RunEvent> look(RunSources& sources, Instant now) {
  // The item is tested before ended, so a command that comes together with the end still goes out
  // before CommandsClosed.
  if (auto taken = sources.commands.try_pop(); taken.item) return run_event::Command{std::move(*taken.item)};
  else if (taken.ended) return run_event::CommandsClosed{};
  if (auto taken = sources.channel.try_recv(); taken.item) return run_event::Signal{std::move(*taken.item)};
  else if (taken.ended) return run_event::SignalClosed{};
  // Comes back empty now and then under a flood, which gives the lines below their turn.
  if (auto input = sources.peer.try_next_input()) return run_event::Network{std::move(*input)};
  if (now >= sources.peer.next_deadline()) return run_event::PeerTimer{};
  if (auto message = sources.frames.try_receive()) return run_event::Pipeline{std::move(*message)};
  if (sources.pending_deadline && now >= *sources.pending_deadline) return run_event::DeadlinePassed{};
  if (sources.renewal_time && now >= *sources.renewal_time) return run_event::RenewalDue{};
  if (sources.renewal) {
    if (auto outcome = sources.renewal->try_take()) return run_event::RenewalFinished{std::move(*outcome)};
  }
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<RunEvent> next_event(RunSources sources, SessionClock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    if (auto event = look(sources, clock.now())) co_return std::move(*event);
    // With the peer due in 500 ms and the pending deadline in 300 ms, the sleep lasts at most 300
    // ms, and look then returns DeadlinePassed if nothing earlier is ready.
    Instant until = sources.peer.next_deadline();
    for (const auto& at : {sources.pending_deadline, sources.renewal_time}) {
      if (at) until = std::min(until, *at);
    }
    // Waiting abandons the losers' wake-ups, never their items.
    auto woken = sources.commands.readable().wait() || sources.channel.inbound_wakeup().wait() ||
                 sources.peer.input_readable().wait() || sources.bell.wait();
    if (until == Instant::max()) {
      co_await std::move(woken);
    } else {
      auto slept = clock.sleep_until(until);
      co_await (std::move(woken) || std::move(slept));
    }
  }
}

}  // namespace ovindra::session::host
