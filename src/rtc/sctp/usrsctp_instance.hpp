#pragma once
// The process's one usrsctp instance, started without threads on first use and kept for the
// life of the process. usrsctp's output callback runs synchronously inside conninput, sendv and
// the timer tick — and a tick driven by one association can fire another's timers — so the
// callback only queues each packet for its association, under that association's lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "rtc/types.hpp"

namespace ovindra::rtc::sctp {

// What the output callback appends to; the association drains it after each call.
struct PacketQueue {
  std::mutex lock;
  std::deque<Bytes> packets;
};

class UsrsctpInstance {
 public:
  static UsrsctpInstance& get();

  // The address usrsctp knows the association by (AF_CONN): a fresh token each time, since
  // usrsctp may keep a closed association's binding for a while.
  void* register_queue(PacketQueue* queue);
  void unregister_queue(void* address);

  // usrsctp has one clock for all associations: each tick advances it by the time since the
  // latest tick of any association.
  void tick(Instant now);
  // usrsctp cannot say when its next timer is due, so it is ticked this often.
  static constexpr std::chrono::milliseconds kTickInterval{10};

 private:
  UsrsctpInstance();
  static int output(void* address, void* buffer, std::size_t length, std::uint8_t tos, std::uint8_t set_df) noexcept;

  std::mutex lock_;
  std::map<void*, PacketQueue*> queues_;
  std::uintptr_t next_address_ = 1;
  std::optional<Instant> last_tick_;
};

}  // namespace ovindra::rtc::sctp
