#include "session/listener/refusal_log.hpp"

#include <algorithm>

namespace ovindra::session::listener {

bool RefusalLog::is_due(const Reason& reason, Clock::time_point now) {
  return !reason.last_line || now - *reason.last_line >= kInterval;
}

bool RefusalLog::write_in_full(Refusal refusal, Clock::time_point now) {
  auto& reason = reasons_[static_cast<std::size_t>(refusal)];
  if (reason.counted == 0 && is_due(reason, now)) {
    reason.last_line = now;
    return true;
  }
  ++reason.counted;
  return false;
}

std::vector<RefusalLog::Count> RefusalLog::take_due(Clock::time_point now) {
  std::vector<Count> due;
  for (std::size_t i = 0; i < reasons_.size(); ++i) {
    auto& reason = reasons_[i];
    if (reason.counted == 0 || !is_due(reason, now)) continue;
    due.push_back({static_cast<Refusal>(i), reason.counted});
    reason.counted = 0;
    reason.last_line = now;
  }
  return due;
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& reason : reasons_) {
    if (reason.counted == 0) continue;
    const auto due = *reason.last_line + kInterval;  // a counted reason has had its line
    next = std::min(next.value_or(due), due);
  }
  return next;
}

}  // namespace ovindra::session::listener
