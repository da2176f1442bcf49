#pragma once
// One session's two-way channel of signal messages, whatever carries it (the rendezvous server
// or one LAN connection). Exactly one owner; dropping it aborts the transport tasks.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "signaling/message_queue.hpp"
#include "signaling/signal_message.hpp"
#include "signaling/task.hpp"

namespace ovindra::signaling {

class SignalChannel {
 public:
  // What a transport built for the channel; `tasks` in the order they were started.
  struct Parts {
    std::vector<TaskHandle> tasks;
    std::optional<std::string> label;                      // the server's session id
    std::optional<boost::asio::ip::tcp::endpoint> peer;  // the other computer, on the LAN
    QueueSender<SignalMessage> outbound;
    QueueReceiver<SignalMessage> inbound;
  };

  explicit SignalChannel(Parts parts) : parts_(std::move(parts)) {}
  SignalChannel(SignalChannel&&) noexcept = default;
  SignalChannel& operator=(SignalChannel&& other) noexcept;
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;
  ~SignalChannel();

  const std::optional<std::string>& label() const { return parts_.label; }
  const std::optional<boost::asio::ip::tcp::endpoint>& peer() const { return parts_.peer; }

  // Waits while the outbound queue is full. Fails once the transport stopped taking messages.
  boost::asio::awaitable<Result<void>> send(SignalMessage message);

  // The next message, or std::nullopt once the transport has ended and every message was taken.
  boost::asio::awaitable<std::optional<SignalMessage>> recv();

  // For a wait over several sources in a fixed order: look here, and when nothing is there,
  // suspend on a wake-up together with the others; `inbound_wakeup` is rung on every change.
  QueueReceiver<SignalMessage>::Taken try_recv() { return parts_.inbound.try_pop(); }
  Wakeup& inbound_wakeup() { return parts_.inbound.readable(); }

  // Sends `last` after everything queued, ends the outbound direction and waits for the newest
  // transport task; the other tasks are aborted. Takes at most 2 s in all. Never fails.
  static boost::asio::awaitable<void> close(SignalChannel channel, SignalMessage last);

 private:
  void abort_tasks();

  Parts parts_;
};

}  // namespace ovindra::signaling
