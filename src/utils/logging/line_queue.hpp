#pragma once
// The bounded queue between the threads that log and the one worker that writes the file.
// A full queue refuses further lines: logging never waits for the file, and the lines
// already queued (the ones that lead up to the burst) are kept.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "utils/logging/line_format.hpp"

namespace ovindra::utils::logging {

struct QueuedLine {
  RecordTime time;
  std::string text;
};

class LineQueue {
 public:
  // Threads that log do not wake the worker: a wake-up is a system call that can cost them
  // tens of microseconds. The worker looks for lines after a pause that grows from the
  // shortest to the longest while the queue stays empty; a queue a quarter full, a flush
  // and closing wake it at once.
  static constexpr std::chrono::milliseconds kShortestPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{250};

  explicit LineQueue(std::size_t capacity);

  // False when the line was dropped: the queue is full or closed.
  bool try_push(QueuedLine line);

  // Worker side: waits for lines and swaps all queued ones into `batch` (emptied first).
  // False once the queue is closed and empty.
  bool take(std::vector<QueuedLine>& batch);
  // Worker side: every line taken so far is in the file.
  void mark_written();

  // Waits until the lines queued before the call are written, or the queue is closed.
  void wait_written();
  // Refuses further lines; the worker takes what is left and then stops.
  void close();

  std::uint64_t dropped() const;

 private:
  const std::size_t capacity_;
  const std::size_t wake_mark_;

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable written_;
  std::vector<QueuedLine> pending_;
  std::chrono::milliseconds pause_ = kShortestPause;
  bool flush_wanted_ = false;
  bool closed_ = false;
  bool worker_done_ = false;
  std::uint64_t accepted_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t written_count_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace ovindra::utils::logging
