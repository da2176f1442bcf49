#pragma once
// The multicast-DNS responder and browser: one UDP socket on 224.0.0.251:5353, shared with any
// other responder on the computer (SO_REUSEADDR and SO_REUSEPORT), served by a thread of its
// own. IPv4 only. Callers only post requests and read browse events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "signaling/discovery/browse_cache.hpp"
#include "signaling/discovery/service_records.hpp"

namespace ovindra::signaling::discovery {

// The resolved services one browse reports, in the order they were learnt.
class BrowseEvents {
 public:
  // The next event; nothing at the deadline or once the browse has stopped.
  std::optional<ResolvedService> next(std::chrono::steady_clock::time_point deadline);

  void push(ResolvedService service);
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ResolvedService> events_;
  bool ended_ = false;
};

class MdnsResponder {
 public:
  // Binds the socket and starts the thread; the error text says what failed.
  static Expected<std::unique_ptr<MdnsResponder>, std::string> start();
  ~MdnsResponder();

  // Each posts its request to the responder's thread and returns at once; they fail only when
  // the responder has been shut down.
  Expected<void, std::string> publish(Advertisement advertisement);
  Expected<void, std::string> withdraw();
  Expected<std::shared_ptr<BrowseEvents>, std::string> browse(const dns::Name& service_type);
  Expected<void, std::string> stop_browse(const std::shared_ptr<BrowseEvents>& events);
  // Sends the goodbye of a published record first; later requests fail.
  void shutdown();

  class Core;

 private:
  explicit MdnsResponder(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace ovindra::signaling::discovery
