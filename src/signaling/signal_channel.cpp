#include "signaling/signal_channel.hpp"

#include <chrono>

namespace ovindra::signaling {

namespace {
constexpr auto kCloseWait = std::chrono::seconds(2);
}

SignalChannel& SignalChannel::operator=(SignalChannel&& other) noexcept {
  if (this != &other) {
    abort_tasks();
    parts_ = std::move(other.parts_);
    other.parts_.tasks.clear();
  }
  return *this;
}

SignalChannel::~SignalChannel() { abort_tasks(); }

void SignalChannel::abort_tasks() {
  for (const TaskHandle& task : parts_.tasks) task.abort();
  parts_.tasks.clear();
}

boost::asio::awaitable<Result<void>> SignalChannel::send(SignalMessage message) {
  if (co_await parts_.outbound.push(std::move(message))) co_return Result<void>();
  co_return unexpected(app::AppError::platform("the connection to the other computer was closed"));
}

boost::asio::awaitable<std::optional<SignalMessage>> SignalChannel::recv() { return parts_.inbound.pop(); }

boost::asio::awaitable<void> SignalChannel::close(SignalChannel channel, SignalMessage last) {
  // A transport that has already ended drops the message without a word.
  co_await channel.parts_.outbound.push(std::move(last));
  channel.parts_.outbound.release();
  if (!channel.parts_.tasks.empty()) {
    TaskHandle newest = channel.parts_.tasks.back();
    channel.parts_.tasks.pop_back();
    // Left to finish on its own when it takes longer.
    co_await newest.wait_for(kCloseWait);
  }
}

}  // namespace ovindra::signaling
