/*
 * Passes batches through a mutex-guarded deque that both ends own jointly. Copies of the sender
 * also share a lifetime object, whose destructor marks the queue closed and wakes the receiver. In
 * the other direction, the receiver's destructor marks it gone, which makes later sends fail.
 */
#include "input/batch_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace ovindra::input {

namespace detail {

struct BatchQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<InputBatch> batches;
  bool closed = false;
  bool receiver_gone = false;
};

struct SenderLifetime {
  explicit SenderLifetime(std::shared_ptr<BatchQueue> queue) : queue(std::move(queue)) {}
  ~SenderLifetime() {
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
    }
    queue->ready.notify_all();
  }
  std::shared_ptr<BatchQueue> queue;
};

}  // namespace detail

bool BatchSender::send(InputBatch batch) const {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return false;
    queue_->batches.push_back(std::move(batch));
  }
  queue_->ready.notify_one();
  return true;
}

BatchReceiver::~BatchReceiver() {
  // A moved-from receiver has no queue, and its destruction must leave the channel open for the
  // new owner.
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->batches.clear();
}

std::optional<InputBatch> BatchReceiver::receive() {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait(lock, [&] { return !queue_->batches.empty() || queue_->closed; });
  // An empty queue here means closed, since the wait ends for no other reason; batches still
  // queued at the close come out first.
  if (queue_->batches.empty()) return std::nullopt;
  InputBatch batch = std::move(queue_->batches.front());
  queue_->batches.pop_front();
  return batch;
}

std::pair<BatchSender, BatchReceiver> make_batch_channel() {
  auto queue = std::make_shared<detail::BatchQueue>();
  auto lifetime = std::make_shared<detail::SenderLifetime>(queue);
  return {BatchSender(queue, std::move(lifetime)), BatchReceiver(queue)};
}

}  // namespace ovindra::input
