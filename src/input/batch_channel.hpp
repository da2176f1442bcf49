#pragma once
// The unbounded channel that carries input batches from the host session's task to the
// injector thread. It closes when the last sender goes; the receiver still gets every batch
// queued before that, so a final release sent just before the close is applied.

#include <memory>
#include <optional>
#include <utility>

#include "input/input_event.hpp"

namespace ovindra::input {

namespace detail {
struct BatchQueue;
struct SenderLifetime;
}  // namespace detail

class BatchSender {
 public:
  // False when the receiver is gone; the batch is then discarded.
  bool send(InputBatch batch) const;

 private:
  friend std::pair<BatchSender, class BatchReceiver> make_batch_channel();
  BatchSender(std::shared_ptr<detail::BatchQueue> queue, std::shared_ptr<detail::SenderLifetime> lifetime)
      : queue_(std::move(queue)), lifetime_(std::move(lifetime)) {}

  std::shared_ptr<detail::BatchQueue> queue_;
  std::shared_ptr<detail::SenderLifetime> lifetime_;  // shared by all copies; its end closes the channel
};

class BatchReceiver {
 public:
  BatchReceiver(BatchReceiver&&) noexcept = default;
  BatchReceiver& operator=(BatchReceiver&&) = delete;
  ~BatchReceiver();

  // Waits for the next batch; nothing once the channel is closed and empty.
  std::optional<InputBatch> receive();

 private:
  friend std::pair<BatchSender, BatchReceiver> make_batch_channel();
  explicit BatchReceiver(std::shared_ptr<detail::BatchQueue> queue) : queue_(std::move(queue)) {}

  std::shared_ptr<detail::BatchQueue> queue_;
};

std::pair<BatchSender, BatchReceiver> make_batch_channel();

}  // namespace ovindra::input
