#include "signaling/signal_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace ovindra::signaling {

using namespace boost::asio::experimental::awaitable_operators;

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
  // Made apart from the co_await: g++ 12 loses the object of a member coroutine called with
  // by-value arguments inside a co_await expression.
  auto queued = parts_.outbound.push(std::move(message));
  if (co_await std::move(queued)) co_return Result<void>();
  co_return unexpected(base::AppError::platform("the connection to the other computer was closed"));
}

boost::asio::awaitable<std::optional<SignalMessage>> SignalChannel::recv() { return parts_.inbound.pop(); }

boost::asio::awaitable<void> SignalChannel::close(SignalChannel channel, SignalMessage last) {
  // One budget for the whole close: a full queue towards a peer that reads nothing must not
  // hold the session forever.
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, deadline);
  // A transport that has already ended drops the message without a word.
  auto queued = channel.parts_.outbound.push(std::move(last));  // apart, as in send
  co_await (std::move(queued) || limit.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  channel.parts_.outbound.release();
  if (!channel.parts_.tasks.empty()) {
    TaskHandle newest = channel.parts_.tasks.back();
    channel.parts_.tasks.pop_back();
    // Left to finish on its own when it takes longer. Made apart, as in send.
    auto finished = newest.wait_for(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    co_await std::move(finished);
  }
}

}  // namespace ovindra::signaling
