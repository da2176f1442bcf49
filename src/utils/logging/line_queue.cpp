/*
 * Passes lines from many threads to one worker in batches, with all state under one mutex. Running
 * totals of accepted, taken and written lines let a flush know when its own lines are done; the
 * worker must call mark_written() after each batch, or flushes keep waiting.
 */
#include "utils/logging/line_queue.hpp"

#include <algorithm>

namespace ovindra::utils::logging {

LineQueue::LineQueue(std::size_t capacity) : capacity_(capacity), wake_mark_(std::max<std::size_t>(1, capacity / 4)) {}

bool LineQueue::try_push(QueuedLine line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || pending_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    pending_.push_back(std::move(line));
    ++accepted_;
    // Equality makes only the push that reaches the mark notify, not every later one.
    wake = pending_.size() == wake_mark_;
  }
  if (wake) work_.notify_one();
  return true;
}

bool LineQueue::take(std::vector<QueuedLine>& batch) {
  batch.clear();
  std::unique_lock lock(mutex_);
  while (pending_.empty() && !closed_) {
    work_.wait_for(lock, pause_, [&] { return closed_ || flush_wanted_ || pending_.size() >= wake_mark_; });
    flush_wanted_ = false;
    // Empty rounds wait 10, 20, 40, 80, 160 and then 250 ms.
    pause_ = pending_.empty() ? std::min(pause_ * 2, kLongestPause) : kShortestPause;
  }
  flush_wanted_ = false;
  if (pending_.empty()) {
    worker_done_ = true;
    written_.notify_all();
    return false;
  }
  batch.swap(pending_);
  taken_ = accepted_;
  return true;
}

void LineQueue::mark_written() {
  {
    std::lock_guard lock(mutex_);
    // Uses taken_, since accepted_ may already include lines pushed during the write.
    written_count_ = taken_;
  }
  written_.notify_all();
}

void LineQueue::wait_written() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = accepted_;
  if (written_count_ >= target) return;
  flush_wanted_ = true;
  work_.notify_one();
  written_.wait(lock, [&] { return written_count_ >= target || worker_done_; });
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  work_.notify_one();
}

std::uint64_t LineQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace ovindra::utils::logging
