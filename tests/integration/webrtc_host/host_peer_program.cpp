// Runs one HostPeer on real sockets and the real clock, driven the way the host session drives
// it, for the end-to-end runner in tests/interop/.
// Usage: rtc_host_peer --address <IPv4> [--relay-only] [--log-dir <folder>]
// JSON lines: commands on stdin ({"cmd":"answer","sdp"}, {"cmd":"candidate","candidate"},
// {"cmd":"gather","ice_servers":[{"urls","username","credential"}]}, {"cmd":"restart","new_relays"},
// {"cmd":"send","texts"}, {"cmd":"close"}), events on stdout with "at" in milliseconds since the
// epoch. Video (libx264) goes out at 30 frames a second from the first connected event on.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "integration/rtc_media/chromium_call.hpp"
#include "utils/logging/init.hpp"
#include "utils/logging/log.hpp"
#include "webrtc/host/host_peer.hpp"

namespace {

using namespace ovindra;
using namespace ovindra::webrtc::host;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Taken from the system clock, since the steady Clock that paces the video has no fixed epoch.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each event is one whole line, flushed at once: stdout to a pipe is otherwise held back in a
// buffer, and the runner would wait for events that have already happened.
void emit(nlohmann::ordered_json event) {
  event["at"] = epoch_ms();
  const std::string line = event.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Only reports. The caller decides what follows: main returns 1, while a failed command leaves the
// loop running.
void fail(const std::string& text) { emit({{"event", "error"}, {"text", text}}); }

// The lines of stdin, read by a thread of their own.
class Commands {
 public:
  // The thread is detached because a blocked getline cannot be called off. It uses this object
  // until stdin ends, so the object has to outlive it; main sees to that by leaving through _Exit
  // without unwinding.
  explicit Commands(asio::io_context& io) : readable_(io.get_executor()) {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) push(line);
      // The end of stdin queues up behind the lines, so commands already read are still carried
      // out before the program stops.
      push(std::nullopt);
    }).detach();
  }
  // Does not wait for a line. An empty outer optional means nothing is queued now; a filled one
  // with an empty inner optional means stdin has ended.
  std::optional<std::optional<std::string>> try_pop() {
    std::lock_guard held(mutex_);
    if (lines_.empty()) return std::nullopt;
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  signaling::Wakeup& readable() { return readable_; }

 private:
  void push(std::optional<std::string> line) {
    {
      std::lock_guard held(mutex_);
      lines_.push_back(std::move(line));
    }
    // Rung after the line is queued and the lock released, so the woken loop finds the line and
    // does not run into the held mutex.
    readable_.ring();
  }
  std::mutex mutex_;
  std::deque<std::optional<std::string>> lines_;  // nothing: stdin has ended
  signaling::Wakeup readable_;
};

// The peer, its inputs and the video position, used only from the thread that runs the io_context,
// hence without a lock. main fills the members by position, so their order matters there.
struct Program {
  HostPeer peer;
  PeerInputs inputs;
  std::vector<encoder::EncodedFrame> frames;
  // The zero point of the video's timeline, from which each frame's due time is counted.
  std::optional<Clock::time_point> video_start;
  // Counts frames over all rounds of the stream and is not wrapped; run derives both the round and
  // the index from it.
  std::size_t next_frame = 0;
  std::optional<Clock::time_point> next_stats;
  bool closed = false;

  void handle(const Result<PeerEvents>& events) {
    if (!events) return fail(events.error().text());
    for (const auto& event : *events) report(event);
  }

  void report(const PeerEvent& event) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, peer_event::Connected>) {
            emit({{"event", "connected"}});
            // Set only once, so a later connected event cannot move the timeline back under frames
            // already sent.
            if (!video_start) video_start = Clock::now();
          } else if constexpr (std::is_same_v<E, peer_event::Interrupted>) {
            emit({{"event", "interrupted"}});
          } else if constexpr (std::is_same_v<E, peer_event::Reconnected>) {
            emit({{"event", "reconnected"}});
          } else if constexpr (std::is_same_v<E, peer_event::KeyframeRequest>) {
            // Reported only: the frames were encoded before the call, so none can be made on
            // demand.
            emit({{"event", "keyframe_request"}});
          } else if constexpr (std::is_same_v<E, peer_event::BitrateEstimate>) {
          } else if constexpr (std::is_same_v<E, peer_event::Stats>) {
            emit({{"event", "stats"}, {"path", e.path.value_or("")}, {"relay", peer.uses_relay()},
                  {"datagrams_sent", e.datagrams_sent}, {"datagrams_failed", e.datagrams_failed}});
          } else if constexpr (std::is_same_v<E, peer_event::LocalCandidate>) {
            emit({{"event", "candidate"}, {"candidate", e.candidate}, {"ufrag", e.ufrag}, {"mid", e.mid}, {"kind", e.kind}});
          } else if constexpr (std::is_same_v<E, peer_event::CandidatesDone>) {
            emit({{"event", "candidates_done"}});
          } else if constexpr (std::is_same_v<E, peer_event::InputOpen>) {
            emit({{"event", "open"}});
          } else if constexpr (std::is_same_v<E, peer_event::InputMessage>) {
            emit({{"event", "message"}, {"text", std::string(e.bytes.begin(), e.bytes.end())}});
          } else if constexpr (std::is_same_v<E, peer_event::InputClosed>) {
            emit({{"event", "input_closed"}});
          } else if constexpr (std::is_same_v<E, peer_event::Closed>) {
            emit({{"event", "closed"}});
          }
        },
        event);
  }

  // An entry without urls gives a server with an empty list; username and credential stay unset
  // unless the entry has them.
  std::vector<signaling::IceServer> ice_servers(const nlohmann::ordered_json& list) {
    std::vector<signaling::IceServer> servers;
    for (const auto& entry : list) {
      signaling::IceServer server;
      for (const auto& url : entry.value("urls", nlohmann::ordered_json::array())) server.urls.push_back(url.get<std::string>());
      if (entry.contains("username")) server.username = entry["username"].get<std::string>();
      if (entry.contains("credential")) server.credential = entry["credential"].get<std::string>();
      servers.push_back(std::move(server));
    }
    return servers;
  }

  void command(const std::string& line) {
    const auto cmd = nlohmann::ordered_json::parse(line, nullptr, false);
    // Parsing without exceptions turns broken JSON into a value that is not an object, so this one
    // check catches both bad syntax and a bare number or array. An unknown cmd name is passed over
    // silently.
    if (!cmd.is_object()) return fail("unreadable command");
    const std::string name = cmd.value("cmd", "");
    if (name == "answer") {
      handle(peer.apply_answer(cmd.value("sdp", "")));
    } else if (name == "candidate") {
      handle(peer.add_remote_candidate(cmd.value("candidate", "")));
    } else if (name == "gather") {
      peer.start_gathering(ice_servers(cmd.value("ice_servers", nlohmann::ordered_json::array())));
      // The gathering call's own result is not used here; the events to report come from draining
      // the peer.
      handle(peer.drain_output());
    } else if (name == "restart") {
      auto restarted = peer.restart_ice(cmd.value("new_relays", false));
      if (!restarted) return fail(restarted.error().text());
      // The new offer goes out before the events that came with it, in the same order as at the
      // start in main.
      emit({{"event", "offer"}, {"sdp", restarted->offer}});
      for (const auto& event : restarted->events) report(event);
    } else if (name == "send") {
      for (const auto& text : cmd.value("texts", nlohmann::ordered_json::array())) {
        const auto value = text.get<std::string>();
        auto sent = peer.send_input(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
        // An error drops the rest of the batch, while a text that was merely not sent is reported
        // and the next one is tried.
        if (!sent) return fail(sent.error().text());
        if (!sent->sent) fail("not sent: " + value);
        for (const auto& event : sent->events) report(event);
      }
    } else if (name == "close") {
      peer.close();
      // Only a flag: run looks at it once the command queue is empty, so commands already queued
      // behind this one are still carried out.
      closed = true;
    }
  }

  // The session's wait, in its fixed order of preference: commands, network input, the peer's
  // timer, the next video frame.
  asio::awaitable<void> run(Commands& commands) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      // Each pass does one piece of work and starts over, so a new command goes before waiting
      // network input, and both go before timers and video.
      if (auto line = commands.try_pop()) {
        if (!*line) co_return;
        command(**line);
        continue;
      }
      if (closed) co_return;
      if (auto input = inputs.try_next()) {
        handle(peer.handle_network_input(std::move(*input)));
        continue;
      }
      const auto now = Clock::now();
      // Relies on handle_timeout moving the deadline on; otherwise the loop would keep coming back
      // here and never reach the video or the wait.
      if (now >= peer.next_deadline()) {
        handle(peer.handle_timeout());
        continue;
      }
      auto wake = peer.next_deadline();
      if (video_start && !frames.empty()) {
        // The stream repeats with rising timestamps. With 60 frames 33,333 us apart, a round spans
        // 1,999,980 us; next_frame 61 is then round 1, index 1, and its pts is 1,999,980 + 33,333
        // = 2,033,313 us.
        const auto loop = static_cast<std::int64_t>(next_frame / frames.size());
        const auto& frame = frames[next_frame % frames.size()];
        // The last frame is given one frame's length too; without it the next round's first frame
        // would repeat its timestamp.
        const auto span_us = frames.back().pts_us + 33'333;
        const auto pts = loop * span_us + frame.pts_us;
        const auto due = *video_start + std::chrono::microseconds(pts);
        if (now >= due) {
          // A copy takes the shifted timestamp, as the stored frame is needed with its own in the
          // next round.
          auto sending = frame;
          sending.pts_us = pts;
          handle(peer.send_video_frame(std::move(sending)));
          // Moves on even if sending failed. Late frames are not skipped: after a stall they go
          // out one per pass until the timeline is caught up.
          ++next_frame;
          continue;
        }
        wake = std::min(wake, due);
      }
      timer.expires_at(wake);
      // The first of the three to finish cancels the others. Which one it was does not matter,
      // since the next pass checks every source again.
      co_await (timer.async_wait(asio::use_awaitable) || commands.readable().wait() || inputs.readable().wait());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> addresses;
  bool relay_only = false;
  std::optional<std::string> log_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // May be given several times, each adding an address. A final option that lacks its value is
    // ignored.
    if (arg == "--address" && i + 1 < argc) addresses.emplace_back(argv[++i]);
    else if (arg == "--relay-only") relay_only = true;
    else if (arg == "--log-dir" && i + 1 < argc) log_dir = argv[++i];
  }
  // Declared outside the block so that logging lasts as long as main; if it cannot start, the
  // program runs without it.
  std::optional<utils::logging::LogGuard> logs;
  if (log_dir) {
    auto started = utils::logging::init(*log_dir);
    if (started) logs.emplace(std::move(*started));
  }
  // Encoded before the peer exists, so this work cannot hold up a running call.
  auto frames = rtc::interop::encode_stream(640, 360, 60, 1'000'000);
  if (!frames) return fail(frames.error()), 1;

  asio::io_context io;
  auto created = HostPeer::create(io.get_executor(), addresses, relay_only);
  if (!created) return fail(created.error().text()), 1;
  Program program{std::move(created->peer), std::move(created->inputs), std::move(*frames), {}, 0, {}, false};
  emit({{"event", "offer"}, {"sdp", created->offer}});
  for (const auto& event : created->events) program.report(event);
  Commands commands(io);
  // Stopped explicitly, because other work pending on the context could keep io.run from returning
  // after the loop has ended.
  asio::co_spawn(io, program.run(commands), [&](std::exception_ptr) { io.stop(); });
  io.run();
  // _Exit runs no destructors, the log guard's included, so the log is flushed by hand.
  utils::logging::flush();
  std::_Exit(0);  // the stdin thread may still be reading
}
