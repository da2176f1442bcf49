#pragma once
// The admission limit of the LAN listener: at most 30 connections a minute in all and 5 from
// one address, so that a flood of connections cannot swamp this computer. Refused connections
// are not counted.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>

namespace ovindra::session::listener {

enum class Refusal { Total, Address };

class ConnectionLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr auto kWindow = std::chrono::seconds(60);
  static constexpr std::size_t kMaxTotal = 30;
  static constexpr std::size_t kMaxPerAddress = 5;

  // None when admitted.
  std::optional<Refusal> admit(const boost::asio::ip::address& address, Clock::time_point now);

 private:
  void prune(Clock::time_point now);

  std::deque<Clock::time_point> recent_;
  std::unordered_map<boost::asio::ip::address, std::deque<Clock::time_point>> per_address_;
};

// "Total", "Address": the refusal as the log names it.
const char* refusal_text(Refusal refusal);

}  // namespace ovindra::session::listener
