#include "signaling/lan_tcp/lan_tcp.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <sstream>
#include <thread>

#include "signaling/lan_tcp/frame.hpp"
#include "support/started_log.hpp"

namespace ovindra::signaling::lan_tcp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

std::string frame_of(std::string_view text) {
  return std::string{static_cast<char>(text.size() >> 24), static_cast<char>(text.size() >> 16),
                     static_cast<char>(text.size() >> 8), static_cast<char>(text.size())} +
         std::string(text);
}

std::string offer_json(std::size_t total_size) {
  const std::string shell = R"({"type":"offer","sdp":""})";
  return R"({"type":"offer","sdp":")" + std::string(total_size - shell.size(), 'v') + "\"}";
}

// The whole log line that holds both texts, or "". `from` skips what was logged before: a
// later connection can get an earlier one's port.
std::string log_line_with(const std::string& first, const std::string& second, std::size_t from = 0) {
  std::istringstream lines(testing::log_text().substr(from));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(first) != std::string::npos && line.find(second) != std::string::npos) return line;
  }
  return "";
}

class LanTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::started_log_folder();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  // Runs a task on the channel's threads, on a strand as the program's tasks run, and waits for
  // its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto done = asio::co_spawn(
        asio::make_strand(io_),
        [&]() -> asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result = true;
          } else {
            result.emplace(co_await std::move(task));
          }
        },
        asio::use_future);
    if (done.wait_for(20s) != std::future_status::ready) throw std::runtime_error("the task did not finish");
    done.get();
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  struct Connection {
    SignalChannel channel;
    tcp::socket raw;
    std::string peer;  // the channel's `peer` field as logged
  };

  // A channel made by connect, and the plain socket of the test's own peer at the other end.
  Connection connect_to_raw_peer() {
    tcp::acceptor acceptor(raw_io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto channel = run(lan_tcp::connect({acceptor.local_endpoint()}, 4s));
    if (!channel) throw std::runtime_error(channel.error().text());
    tcp::socket raw = acceptor.accept();
    raw.set_option(tcp::no_delay(true));
    return {std::move(*channel), std::move(raw), "peer=127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())};
  }

  // The next frame from the channel, or std::nullopt at the end of the stream.
  static std::optional<std::string> read_frame(tcp::socket& raw) {
    unsigned char length[4];
    boost::system::error_code error;
    asio::read(raw, asio::buffer(length), error);
    if (error) return std::nullopt;
    std::string text((length[0] << 24) | (length[1] << 16) | (length[2] << 8) | length[3], '\0');
    asio::read(raw, asio::buffer(text), error);
    if (error) return std::nullopt;
    return text;
  }

  // Every message the channel delivers until its end.
  std::vector<SignalMessage> receive_all(SignalChannel& channel) {
    std::vector<SignalMessage> received;
    while (auto message = run(channel.recv())) received.push_back(std::move(*message));
    return received;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  asio::io_context raw_io_;
};

TEST_F(LanTcp, ReadsFramesAtTheEdgesOfTheAllowedLengths) {
  const std::string bye = R"({"type":"bye","reason":"ended"})";
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::vector<std::string> kinds;  // received before the end
    std::string log;                 // a record that must name this connection, or ""
  };
  std::vector<std::string> one_byte_writes;
  for (char c : frame_of(bye)) one_byte_writes.emplace_back(1, c);
  const Case cases[] = {
      {"length 0", {frame_of(bye), frame_of(""), frame_of(bye)}, {"bye"},
       "signaling connection ended: frame of 0 bytes is outside the allowed range"},
      {"length 1", {frame_of("7")}, {}, "invalid signaling message, closing: invalid type: integer"},
      {"length 65536", {frame_of(offer_json(65536)), frame_of(bye)}, {"offer", "bye"}, ""},
      {"length 65537", {frame_of(offer_json(65537))}, {},
       "signaling connection ended: frame of 65537 bytes is outside the allowed range"},
      {"split over many writes", one_byte_writes, {"bye"}, ""},
      {"two frames in one write", {frame_of(bye) + frame_of(R"({"type":"answer","sdp":"a"})")}, {"bye", "answer"}, ""},
      {"garbage", {frame_of("{\"type\":"), frame_of(bye)}, {}, "invalid signaling message, closing: syntax error"},
      {"duplicate key", {frame_of(R"({"type":"bye","reason":"ended","reason":"error"})")}, {},
       "invalid signaling message, closing: duplicate field `reason`"},
      {"kind without a LAN form", {frame_of(R"({"type":"candidate","candidate":"c"})")}, {},
       "invalid signaling message, closing: unknown variant `candidate`"},
      {"end inside the length", {frame_of(bye), frame_of(bye).substr(0, 2)}, {"bye"}, ""},
      {"end inside a frame", {frame_of(bye).substr(0, 10)}, {},
       "signaling connection ended: the connection ended inside a frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t logged_before = testing::log_text().size();
    auto [channel, raw, peer] = connect_to_raw_peer();
    for (const auto& bytes : c.writes) {
      asio::write(raw, asio::buffer(bytes));
      if (c.writes.size() > 3) std::this_thread::sleep_for(1ms);
    }
    raw.shutdown(tcp::socket::shutdown_send);
    std::vector<std::string> kinds;
    for (const auto& message : receive_all(channel)) kinds.emplace_back(message.kind_name());
    EXPECT_EQ(kinds, c.kinds);
    if (!c.log.empty()) {
      EXPECT_NE(log_line_with(c.log, peer, logged_before), "");
    } else {
      EXPECT_EQ(log_line_with("signaling connection ended", peer, logged_before), "");
      EXPECT_EQ(log_line_with("invalid signaling message", peer, logged_before), "");
    }
  }
}

TEST_F(LanTcp, AMalformedFrameEndsOnlyTheReadingDirection) {
  auto [channel, raw, peer] = connect_to_raw_peer();
  asio::write(raw, asio::buffer(frame_of(R"({"type":"candidate"})")));
  EXPECT_EQ(run(channel.recv()), std::nullopt);
  ASSERT_TRUE(run(channel.send(Offer{"still here"})));
  EXPECT_EQ(read_frame(raw), R"({"type":"offer","sdp":"still here"})");
}

TEST_F(LanTcp, CloseDeliversEveryQueuedFrameThenTheByeThenTheEnd) {
  auto [channel, raw, peer] = connect_to_raw_peer();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run(channel.send(Offer{std::to_string(i)})));
  const auto started = std::chrono::steady_clock::now();
  run(SignalChannel::close(std::move(channel), Bye{ByeReason::ended}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(read_frame(raw), R"({"type":"offer","sdp":")" + std::to_string(i) + "\"}");
  }
  EXPECT_EQ(read_frame(raw), R"({"type":"bye","reason":"ended"})");
  EXPECT_EQ(read_frame(raw), std::nullopt);
}

TEST_F(LanTcp, CloseGivesUpWaitingForABlockedWriterAfterTwoSeconds) {
  auto [channel, raw, peer] = connect_to_raw_peer();
  // The peer reads nothing: these fill the socket buffers and then the queue.
  const std::string sdp(60000, 's');
  bool blocked = false;
  for (int i = 0; i < 2000 && !blocked; ++i) {
    auto sent = run([&]() -> asio::awaitable<bool> {
      asio::steady_timer limit(co_await asio::this_coro::executor, 200ms);
      auto sending = channel.send(Offer{sdp});  // apart from the co_await: g++ 12 would lose `channel`
      auto outcome = co_await (std::move(sending) || limit.async_wait(asio::use_awaitable));
      co_return outcome.index() == 0;
    }());
    blocked = !sent;
  }
  ASSERT_TRUE(blocked);
  const auto started = std::chrono::steady_clock::now();
  run(SignalChannel::close(std::move(channel), Bye{ByeReason::ended}));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 4s);
}

TEST_F(LanTcp, CloseOnAnEndedTransportReturnsAtOnce) {
  auto [channel, raw, peer] = connect_to_raw_peer();
  raw.close();
  while (run(channel.send(Offer{"x"}))) std::this_thread::sleep_for(5ms);
  const auto started = std::chrono::steady_clock::now();
  run(SignalChannel::close(std::move(channel), Bye{ByeReason::ended}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(LanTcp, SendFailsOnceThePeerHasGone) {
  auto [channel, raw, peer] = connect_to_raw_peer();
  raw.close();
  Result<void> sent;
  for (int i = 0; i < 200 && sent; ++i) {
    sent = run(channel.send(Offer{"x"}));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), base::AppError::platform("the connection to the other computer was closed"));
  EXPECT_EQ(run(channel.recv()), std::nullopt);
}

TEST_F(LanTcp, WriterSkipsKindsWithoutALanFormAndStopsAtATooLargeMessage) {
  auto [channel, raw, peer] = connect_to_raw_peer();
  ASSERT_TRUE(run(channel.send(Candidate{{"candidate:1", "0", 0, std::nullopt}})));
  ASSERT_TRUE(run(channel.send(Offer{"small"})));
  EXPECT_EQ(read_frame(raw), R"({"type":"offer","sdp":"small"})");
  EXPECT_NE(log_line_with("cannot encode signaling message: the enum variant SignalMessage::Candidate cannot be "
                          "serialized",
                          ""),
            "");

  ASSERT_TRUE(run(channel.send(Offer{std::string(70000, 'x')})));
  EXPECT_EQ(read_frame(raw), std::nullopt);
  EXPECT_NE(log_line_with("cannot send signaling message: message is too large to send", peer), "");
  EXPECT_FALSE(run(channel.send(Offer{"after"})));
}

TEST_F(LanTcp, AnAbandonedReceiveLosesNoMessage) {
  auto [channel, raw, peer] = connect_to_raw_peer();
  auto abandoned = run([&]() -> asio::awaitable<bool> {
    asio::steady_timer limit(co_await asio::this_coro::executor, 50ms);
    auto outcome = co_await (channel.recv() || limit.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  }());
  EXPECT_TRUE(abandoned);
  asio::write(raw, asio::buffer(frame_of(R"({"type":"answer","sdp":"kept"})")));
  EXPECT_EQ(run(channel.recv()), SignalMessage(Answer{"kept"}));
}

TEST_F(LanTcp, ConnectTriesEachAddressWithItsOwnTimeLimit) {
  auto refused = run(lan_tcp::connect({}, 4s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), base::AppError::platform("no address to connect to"));

  // A port nobody listens on refuses at once.
  tcp::endpoint closed_port;
  {
    tcp::acceptor probe(raw_io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = probe.local_endpoint();
  }
  refused = run(lan_tcp::connect({closed_port}, 4s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), base::AppError::platform("Connection refused (errno 111)"));

  // A listener whose backlog is full lets connection attempts hang: a silent address.
  tcp::acceptor silent(raw_io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  silent.listen(0);
  std::vector<tcp::socket> fillers;
  for (int i = 0; i < 4; ++i) {
    tcp::socket& filler = fillers.emplace_back(raw_io_, tcp::v4());
    filler.non_blocking(true);
    const auto target = silent.local_endpoint();
    ::connect(filler.native_handle(), target.data(), static_cast<socklen_t>(target.size()));  // in progress
  }
  auto timed_out = run(lan_tcp::connect({silent.local_endpoint()}, 300ms));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), base::AppError::platform("timed out"));
  EXPECT_NE(log_line_with("connection attempt timed out", "addr=127.0.0.1:" + std::to_string(silent.local_endpoint().port())), "");

  tcp::acceptor live(raw_io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto channel = run(lan_tcp::connect({silent.local_endpoint(), closed_port, live.local_endpoint()}, 300ms));
  ASSERT_TRUE(channel) << channel.error().text();
  EXPECT_EQ(channel->peer(), live.local_endpoint());
  EXPECT_EQ(channel->label(), std::nullopt);
}

}  // namespace
}  // namespace ovindra::signaling::lan_tcp
