#pragma once
// The WebSocket to the rendezvous server, over TCP (ws://, loopback only) or TLS (wss://), with
// messages and frames of at most 128 KiB. A reader task of its own takes the server's frames as
// they come and notes the time of every frame, control frames included; the run takes them in
// turn. Reading and writing never block each other.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "server/clock.hpp"
#include "signaling/wakeup.hpp"
#include "base/expected.hpp"

namespace ovindra::server::connection {

inline constexpr std::size_t kMaxMessageBytes = 131072;

struct SocketEvent {
  enum class Kind {
    text,    // one text message: `text`
    other,   // a binary message (pings and pongs are answered and noted only)
    closed,  // the server's close frame: `text` shows its code and reason, empty without one
    ended,   // the connection ended without a close frame
    failed,  // a read error: `text`
  };
  Kind kind = Kind::ended;
  std::string text;
};

struct ConnectFailure {
  std::string text;           // the failure and its causes, as the client libraries word them
  bool rate_limited = false;  // the upgrade was answered with HTTP 429
};

class ServerSocket {
 public:
  // Resolves, connects (no Nagle), does TLS for wss and the upgrade with no header beyond those
  // the protocol needs. It keeps no time limit of its own: the caller's wait bounds it.
  static boost::asio::awaitable<Expected<std::unique_ptr<ServerSocket>, ConnectFailure>> connect(std::string url,
                                                                                              std::shared_ptr<Clock> clock);
  ~ServerSocket();

  // The next event, in arrival order, or none yet; `readable()` is rung when one arrives.
  std::optional<SocketEvent> try_next();
  signaling::Wakeup& readable();
  // When the server last sent anything.
  Clock::TimePoint last_heard() const;

  // One text message, flushed; the failure's text.
  boost::asio::awaitable<Expected<void, std::string>> send(std::string text);
  // A close frame without a code; its failure is ignored.
  boost::asio::awaitable<void> close();

  struct State;

 private:
  explicit ServerSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace ovindra::server::connection
