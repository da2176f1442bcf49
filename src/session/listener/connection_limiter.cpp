#include "session/listener/connection_limiter.hpp"

#include <iterator>

namespace ovindra::session::listener {

namespace {

// An admission leaves the window once its age in whole seconds reaches 60.
bool expired(ConnectionLimiter::Clock::time_point admitted, ConnectionLimiter::Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - admitted) >= ConnectionLimiter::kWindow;
}

void drop_expired(std::deque<ConnectionLimiter::Clock::time_point>& times, ConnectionLimiter::Clock::time_point now) {
  while (!times.empty() && expired(times.front(), now)) times.pop_front();
}

}  // namespace

void ConnectionLimiter::prune(Clock::time_point now) {
  drop_expired(recent_, now);
  for (auto entry = per_address_.begin(); entry != per_address_.end();) {
    drop_expired(entry->second, now);
    entry = entry->second.empty() ? per_address_.erase(entry) : std::next(entry);
  }
}

std::optional<Refusal> ConnectionLimiter::admit(const boost::asio::ip::address& address, Clock::time_point now) {
  prune(now);
  if (recent_.size() >= kMaxTotal) return Refusal::Total;
  auto& times = per_address_[address];
  if (times.size() >= kMaxPerAddress) return Refusal::Address;
  times.push_back(now);
  recent_.push_back(now);
  return std::nullopt;
}

const char* refusal_text(Refusal refusal) { return refusal == Refusal::Total ? "Total" : "Address"; }

}  // namespace ovindra::session::listener
