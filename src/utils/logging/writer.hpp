#pragma once
// The worker thread that alone writes the log files, fed by the line queue.

#include <filesystem>
#include <memory>
#include <thread>

#include "base/error.hpp"
#include "utils/logging/daily_file.hpp"
#include "utils/logging/line_queue.hpp"

namespace ovindra::utils::logging {

inline constexpr std::size_t kQueueCapacity = 128'000;

class Writer {
 public:
  // Opens the day's file in `folder` and starts the worker.
  static Result<std::unique_ptr<Writer>> start(const std::filesystem::path& folder, RecordTime now,
                                               std::size_t capacity = kQueueCapacity);
  // Writes what is queued, then stops the worker.
  ~Writer();

  const std::shared_ptr<LineQueue>& queue() const { return queue_; }

 private:
  Writer(std::unique_ptr<DailyFile> file, std::size_t capacity);
  void run();

  std::shared_ptr<LineQueue> queue_;
  std::unique_ptr<DailyFile> file_;
  std::thread worker_;
};

}  // namespace ovindra::utils::logging
