#pragma once
// A page of the test's own against the host peer: the peer on real sockets in one network
// namespace of the test's own, the page's browser (headless Chromium or Qt WebEngine) in the
// other, and the page served from the host's side by a small HTTP server.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "encoder/h264_encoder.hpp"

namespace ovindra::rtc::interop {

// The test's native side behind the page: it serves the page's requests, hands the page's
// answer to the peer and talks on the input channel.
class PageHost {
 public:
  using Send = std::function<void(const std::string&)>;
  virtual ~PageHost() = default;
  // Path and query of the page to open.
  virtual std::string start_path() const = 0;
  virtual void offered(const std::string& offer) = 0;
  // One request of the page; `answer` applies the page's SDP answer to the peer.
  virtual std::string serve(const std::string& method, const std::string& path, const std::string& body, const Send& answer) = 0;
  virtual void on_input_open(const Send& send) = 0;
  virtual void on_input_message(const std::string& text) = 0;
  virtual void on_tick(std::chrono::steady_clock::time_point now) = 0;
  // Ends the call.
  virtual bool finished() const = 0;
};

struct HostPeerCall {
  std::size_t frames_sent = 0;
  int keyframe_requests = 0;
};

// Needs root (namespaces). The frames go out from the first connection on at their times, over
// and over, until the page host has finished or a minute has passed.
Expected<HostPeerCall, std::string> call_host_peer(PageHost& page, const std::vector<encoder::EncodedFrame>& frames,
                                                   const std::string& webengine_page);

}  // namespace ovindra::rtc::interop
