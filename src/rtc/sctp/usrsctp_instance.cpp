/*
 * Connects usrsctp's process-wide C interface to the packet queues of single associations.
 * Registering a queue yields a token that usrsctp hands back to the output callback, which finds
 * the queue by it and appends a copy of the packet. lock_ guards the map, the token counter and
 * the last tick; it is released before calling into usrsctp, which may call output and so take the
 * same lock.
 */
#include "rtc/sctp/usrsctp_instance.hpp"

#include <usrsctp.h>

#include <algorithm>

namespace ovindra::rtc::sctp {

UsrsctpInstance& UsrsctpInstance::get() {
  static UsrsctpInstance instance;
  return instance;
}

UsrsctpInstance::UsrsctpInstance() {
  usrsctp_init_nothreads(0, &UsrsctpInstance::output, nullptr);
  // Plain RFC 4960 with stream reconfiguration and partial reliability, as RFC 8831 needs.
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_sysctl_set_sctp_asconf_enable(0);
  usrsctp_sysctl_set_sctp_auth_enable(0);
  usrsctp_sysctl_set_sctp_pr_enable(1);
  usrsctp_sysctl_set_sctp_reconfig_enable(1);
  usrsctp_sysctl_set_sctp_nr_incoming_streams_default(1024);
  usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(1024);
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
  usrsctp_sysctl_set_sctp_blackhole(2);
}

int UsrsctpInstance::output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) noexcept {
  auto& self = get();
  std::lock_guard guard(self.lock_);
  // A packet for an association that is already gone is dropped.
  const auto found = self.queues_.find(address);
  if (found == self.queues_.end()) return 0;
  // lock_ stays held during the append, so unregister_queue cannot finish while the queue is in
  // use. The order is lock_ first, then the queue's own lock.
  auto* queue = found->second;
  // An exception must not unwind through usrsctp's C frames, so a failed allocation becomes an
  // error code.
  try {
    std::lock_guard queue_guard(queue->lock);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    queue->packets.emplace_back(bytes, bytes + length);
  } catch (...) {
    return -1;
  }
  return 0;
}

void* UsrsctpInstance::register_queue(PacketQueue* queue) {
  void* address = nullptr;
  {
    std::lock_guard guard(lock_);
    address = reinterpret_cast<void*>(next_address_++);
    queues_[address] = queue;
  }
  usrsctp_register_address(address);
  return address;
}

void UsrsctpInstance::unregister_queue(void* address) {
  usrsctp_deregister_address(address);
  std::lock_guard guard(lock_);
  queues_.erase(address);
}

void UsrsctpInstance::tick(Instant now) {
  std::uint32_t elapsed_ms = 0;
  {
    std::lock_guard guard(lock_);
    if (last_tick_ && now > *last_tick_) {
      elapsed_ms = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_tick_).count());
    }
    // The first tick only sets the starting point. Later, with the last tick at 100.0 ms and now
    // at 112.7 ms, usrsctp gets 12 ms and the mark moves to 112.0, leaving 0.7 ms for the next
    // tick.
    if (!last_tick_ || elapsed_ms > 0) {
      // Whole milliseconds only, so that no time is lost between ticks.
      last_tick_ = last_tick_ ? *last_tick_ + std::chrono::milliseconds(elapsed_ms) : now;
    }
  }
  if (elapsed_ms > 0) usrsctp_handle_timers(elapsed_ms);
}

}  // namespace ovindra::rtc::sctp
