/*
 * Runs a call between the host peer and a browser page in one polling loop, on a thread that has
 * joined the host's network namespace. call_host_peer sets up the namespaces and starts the
 * thread; HostThread::run then creates the peer, gives its offer to the page host and opens the
 * browser. Each pass of the loop hands network input and timeouts to the peer, sends the frames
 * that are due and serves a waiting page request. What the peer returns goes through handle, which
 * records a failure or passes the events on.
 */
#include "integration/ui_viewer/host_peer_call.hpp"

#include <boost/asio/io_context.hpp>

#include <optional>

#include "integration/rtc_media/call_parts.hpp"
#include "webrtc/host/host_peer.hpp"

namespace ovindra::rtc::interop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace host = webrtc::host;

// Everything of the host side runs on one thread inside the host namespace, so that the peer's
// sockets and the page's server are made there.
class HostThread {
 public:
  HostThread(PageHost& page, const std::vector<encoder::EncodedFrame>& frames, const std::string& webengine_page, const Namespaces& ns)
      : page_(page), frames_(frames), webengine_page_(webengine_page), ns_(ns) {}

  Expected<HostPeerCall, std::string> run() {
    // setns moves the calling thread alone, and the descriptor is needed just for the switch, so
    // it is closed either way.
    const int net = ::open(("/run/netns/" + ns_.host).c_str(), O_RDONLY);
    const bool entered = net >= 0 && setns(net, CLONE_NEWNET) == 0;
    if (net >= 0) ::close(net);
    if (!entered) return unexpected(std::string("cannot enter the host namespace"));

    boost::asio::io_context io;
    auto created = host::HostPeer::create(io.get_executor(), {"10.77.0.1"}, false);
    if (!created) return unexpected("the host peer: " + created.error().text());
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose. getsockname below writes the chosen port back into address,
    // and the page's URL is built from it.
    auto address = inet("10.77.0.1", 0);
    socklen_t length = sizeof address;
    if (tcp < 0 || ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(tcp, 16) != 0 ||
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return unexpected(std::string("cannot open the page's server"));
    Http http(tcp);
    page_.offered(created->offer);
    handle(created->events);

    const TempDir profile(std::filesystem::temp_directory_path() / ("zuv-browser-" + std::to_string(getpid())));
    const auto url = "http://10.77.0.1:" + std::to_string(ntohs(address.sin_port)) + page_.start_path();
    const Browser browser(ns_.browser, url, profile.path, webengine_page_, true);

    auto& peer = created->peer;
    auto& inputs = created->inputs;
    const auto give_up = Clock::now() + 60s;
    const PageHost::Send answer = [&](const std::string& sdp) { handle(peer.apply_answer(sdp)); };
    // The page host can call this from inside handle, for example in on_input_open, so handle may
    // be entered again while it still walks an earlier list of events.
    send_ = [&](const std::string& text) {
      auto sent = peer.send_input(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      if (!sent) failure_ = sent.error().text();
      else handle(sent->events);
    };
    while (!failure_ && !page_.finished() && Clock::now() < give_up) {
      io.poll();
      while (auto input = inputs.try_next()) handle(peer.handle_network_input(std::move(*input)));
      if (Clock::now() >= peer.next_deadline()) handle(peer.handle_timeout());
      send_due_frames(peer);
      page_.on_tick(Clock::now());
      pollfd watch{tcp, POLLIN, 0};
      // The wait of at most 1 ms paces the loop, since io.poll and the deadline check do not
      // block.
      if (::poll(&watch, 1, 1) > 0) http.serve([&](const std::string& method, const std::string& path, const std::string& body) {
        return page_.serve(method, path, body, answer);
      });
    }
    ::close(tcp);
    if (failure_) return unexpected(*failure_ + "; the browser said: " + browser.said());
    if (!page_.finished()) return unexpected("the page did not finish in time; the browser said: " + browser.said());
    return result_;
  }

 private:
  void handle(const Result<host::PeerEvents>& events) {
    if (!events) {
      failure_ = events.error().text();
      return;
    }
    for (const auto& event : *events) {
      // The first connection starts the video clock; a later Connected leaves the frame times as
      // they are.
      if (std::holds_alternative<host::peer_event::Connected>(event) && !video_start_) video_start_ = Clock::now();
      if (std::holds_alternative<host::peer_event::KeyframeRequest>(event)) ++result_.keyframe_requests;
      if (std::holds_alternative<host::peer_event::InputOpen>(event)) page_.on_input_open(send_);
      if (const auto* message = std::get_if<host::peer_event::InputMessage>(&event))
        page_.on_input_message(std::string(message->bytes.begin(), message->bytes.end()));
    }
  }

  // The stream loops, its times going on from one round to the next.
  void send_due_frames(host::HostPeer& peer) {
    if (!video_start_ || frames_.empty()) return;
    // A round lasts until the last frame's time plus one interval, taken from the first two
    // frames. With times 0, 33333 and 66666 a round is 99999 us, so the fifth frame sent is
    // frames_[1] at 33333 + 99999 = 133332 us.
    const auto round_us = frames_.back().pts_us + (frames_.size() > 1 ? frames_[1].pts_us - frames_[0].pts_us : 33'333);
    while (!failure_) {
      auto frame = frames_[result_.frames_sent % frames_.size()];
      frame.pts_us += static_cast<std::int64_t>(result_.frames_sent / frames_.size()) * round_us;
      // Times count from video_start_ and not from the previous send, so a late pass sends all the
      // frames now due and delays do not add up.
      if (Clock::now() < *video_start_ + std::chrono::microseconds(frame.pts_us)) return;
      handle(peer.send_video_frame(std::move(frame)));
      ++result_.frames_sent;
    }
  }

  PageHost& page_;
  const std::vector<encoder::EncodedFrame>& frames_;
  const std::string& webengine_page_;
  const Namespaces& ns_;
  PageHost::Send send_;
  std::optional<Clock::time_point> video_start_;
  std::optional<std::string> failure_;
  HostPeerCall result_;
};

}  // namespace

Expected<HostPeerCall, std::string> call_host_peer(PageHost& page, const std::vector<encoder::EncodedFrame>& frames,
                                                   const std::string& webengine_page) {
  if (frames.empty()) return unexpected(std::string("no frames to send"));
  const Namespaces ns;
  if (!ns.ok) return unexpected(std::string("cannot set up the network namespaces"));
  std::optional<Expected<HostPeerCall, std::string>> outcome;
  // The namespace switch ends with this thread and leaves the caller's thread where it was.
  // Joining at once keeps the references captured here valid.
  std::thread([&] { outcome = HostThread(page, frames, webengine_page, ns).run(); }).join();
  return std::move(*outcome);
}

}  // namespace ovindra::rtc::interop
