/*
 * Runs the TURN connection code against real loopback sockets, with the test playing the server.
 * The fixture connects, accepts the other end and then hands control to the test body. Bytes the
 * body writes to the server socket come back as frames or a loss through the shared queue, and
 * what it sends on the connection is read from that socket. Everything runs on one io_context and
 * thread, so the body must suspend for the connection's tasks to progress. The last tests call
 * connect and resolve_stun_servers directly.
 */
#include "webrtc/turn/transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "rtc/stun/codec.hpp"
#include "support/hex.hpp"

namespace ovindra::webrtc::turn::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::hex;
// Hands back an error as the first tuple element instead of throwing it, for places where the
// error is itself checked.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

const auto kStun = hex("01 01 00 04 21 12 a4 42 0102030405060708090a0b0c 8022 0000");

// A TURN stream connection to a TCP server on loopback whose side the test plays.
class StreamTransport : public ::testing::Test {
 protected:
  // The body starts only once both ends are open. An exception in it is rethrown out of run_for
  // and fails the test, and the 10 s limit turns a hang into a failed check of finished.
  void run(std::function<asio::awaitable<void>()> body, std::size_t queue_size = 256) {
    queue = std::make_shared<TurnStreamQueue>(io, queue_size);
    bool finished = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      const auto port = acceptor.local_endpoint().port();
      // Named first: GCC 12 destroys a braced temporary inside co_await twice.
      const TurnServer target{"127.0.0.1", port, TurnTransport::Tcp};
      // Connecting before accepting works because the acceptor already listens, and the system
      // completes the handshake from its backlog.
      auto report = co_await connect(target, 7, queue);
      auto* connected = std::get_if<TurnStreamConnected>(&report);
      EXPECT_TRUE(connected);
      if (!connected) co_return;
      connection = connected->connection;
      EXPECT_EQ(connection->transport(), TurnTransport::Tcp);
      EXPECT_EQ(connection->server().port, port);
      server = co_await acceptor.async_accept(asio::use_awaitable);
      co_await body();
      connection->close();  // lets both tasks end, and with them the run
      finished = true;
    }, [](std::exception_ptr error) { if (error) std::rethrow_exception(error); });
    io.run_for(10s);
    EXPECT_TRUE(finished);
  }

  // The buffer only refers to bytes, so the caller must keep them alive until the write is
  // awaited.
  asio::awaitable<void> serve(const std::vector<std::uint8_t>& bytes) {
    co_await asio::async_write(*server, asio::buffer(bytes), asio::use_awaitable);
  }

  // The id must be the 7 given to connect, since queue items carry the number of their connection.
  asio::awaitable<TurnStream> next() {
    auto [error, stream] = co_await queue->async_receive(use_tuple);
    EXPECT_FALSE(error);
    EXPECT_EQ(stream.connection_id, 7u);
    co_return stream;
  }

  asio::awaitable<std::string> next_lost() {
    const auto stream = co_await next();
    const auto* lost = std::get_if<StreamLost>(&stream.payload);
    co_return lost ? lost->reason : "not lost";
  }

  // Declared first so that it is destroyed last, after the socket that uses it.
  asio::io_context io;
  std::shared_ptr<TurnStreamQueue> queue;
  std::shared_ptr<TurnStreamConnection> connection;
  std::optional<tcp::socket> server;
};

TEST_F(StreamTransport, FramesArriveWholeAndInOrder) {
  run([&]() -> asio::awaitable<void> {
    auto two = kStun;
    two.insert(two.end(), kStun.begin(), kStun.end());
    co_await serve(two);
    const auto channel = hex("40 00 00 05 0102030405 000000");
    auto split = kStun;
    split.insert(split.end(), channel.begin(), channel.end());
    asio::steady_timer pause(io);
    // The 36 bytes go out as 11, 11, 11 and 3, and the pause lets the reader run between pieces.
    // Neither the STUN message nor the ChannelData fits in one piece.
    for (std::size_t at = 0; at < split.size(); at += 11) {  // several reads
      const std::vector piece(split.begin() + at, split.begin() + std::min(split.size(), at + 11));
      co_await serve(piece);
      pause.expires_after(2ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    for (const auto& expected : {kStun, kStun, kStun, hex("40 00 00 05 0102030405")}) {
      const auto stream = co_await next();
      EXPECT_EQ(std::get<Frame>(stream.payload), expected);
    }
    // Closed only after the four frames are taken, so the next item can only be the loss.
    server->close();
    EXPECT_EQ(co_await next_lost(), "the TURN server closed the connection");
  });
}

TEST_F(StreamTransport, BytesThatAreNotTurnEndTheStream) {
  run([&]() -> asio::awaitable<void> {
    co_await serve(hex("80 01 02 03"));
    EXPECT_EQ(co_await next_lost(), "the TURN stream is not TURN");
  });
}

// With room for one item and 200 frames waiting, the reader has to hold back rather than drop.
// Each payload repeats its own index, so a gap or a swap shows at byte 4, the first after the
// ChannelData header.
TEST_F(StreamTransport, ASlowOwnerLosesNothing) {
  run(
      [&]() -> asio::awaitable<void> {
        std::vector<std::uint8_t> many;
        for (std::uint8_t i = 0; i < 200; ++i) {
          const auto frame = rtc::stun::codec::channel_data(0x4000, std::vector<std::uint8_t>(1000, i), true);
          many.insert(many.end(), frame.begin(), frame.end());
        }
        co_await serve(many);
        asio::steady_timer behind(io, 50ms);
        co_await behind.async_wait(asio::use_awaitable);
        for (std::uint8_t i = 0; i < 200; ++i) {
          const auto stream = co_await next();
          EXPECT_EQ(std::get<Frame>(stream.payload).at(4), i);
        }
      },
      1);
}

TEST_F(StreamTransport, QueuedFramesAreWrittenBeforeTheStreamEnds) {
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(connection->send(kStun));
    EXPECT_TRUE(connection->send(hex("40 00 00 01 ff 000000")));
    // Closing must let the two accepted frames out first while refusing new ones. The fixture
    // closes once more after the body, so a second call has to be harmless.
    connection->close();
    EXPECT_FALSE(connection->send(kStun));
    // The second frame takes 8 bytes: 4 of header, 1 of data and 3 of padding.
    std::vector<std::uint8_t> received(kStun.size() + 8);
    co_await asio::async_read(*server, asio::buffer(received), asio::use_awaitable);
    EXPECT_TRUE(std::equal(kStun.begin(), kStun.end(), received.begin()));
    std::uint8_t more = 0;
    // End of file right after those bytes shows that the refused frame was not written.
    auto [error, n] = co_await server->async_read_some(asio::buffer(&more, 1), use_tuple);
    EXPECT_EQ(error, asio::error::eof);
  });
}

TEST(TurnConnect, ARefusedConnectionIsUnreachable) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  // Binding and then closing gives a port on which nothing listens any more, so the connection is
  // refused at once.
  acceptor.close();
  std::optional<ConnectReport> report;
  asio::co_spawn(io, connect(TurnServer{"127.0.0.1", port, TurnTransport::Tcp}, 1, std::make_shared<TurnStreamQueue>(io, 1)),
                 [&](std::exception_ptr, ConnectReport r) { report = std::move(r); });
  io.run_for(5s);
  ASSERT_TRUE(report);
  const auto* unreachable = std::get_if<TurnUnreachable>(&*report);
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(unreachable->transport, TurnTransport::Tcp);
  EXPECT_EQ(unreachable->message, "Connection refused");

  report.reset();
  // Running out of work leaves the io_context stopped, and without a restart the next run_for
  // would return immediately.
  io.restart();
  // UDP opens no stream here: connect only reports the server's address, so a null queue will do.
  asio::co_spawn(io, connect(TurnServer{"127.0.0.1", 3478, TurnTransport::Udp}, 2, nullptr),
                 [&](std::exception_ptr, ConnectReport r) { report = std::move(r); });
  io.run_for(5s);
  ASSERT_TRUE(report && std::holds_alternative<TurnUdp>(*report));
  EXPECT_EQ(std::get<TurnUdp>(*report).server.to_string(), "127.0.0.1:3478");
}

TEST(TurnConnect, OnlyIpv4AddressesCount) {
  asio::io_context io;
  std::optional<ConnectReport> report;
  asio::co_spawn(io, connect(TurnServer{"::1", 3478, TurnTransport::Udp}, 1, nullptr),
                 [&](std::exception_ptr, ConnectReport r) { report = std::move(r); });
  std::vector<rtc::SocketAddress> stun;
  // Six URLs leave three addresses: the second is the first with its default port spelled out, and
  // the turn URL and the bad port are skipped without failing the rest.
  asio::co_spawn(io,
                 resolve_stun_servers({"stun:127.0.0.1", "stun:127.0.0.1:3478", "turn:127.0.0.9", "stun:127.0.0.2:+9",
                                       "stun:127.0.0.1", "stun:bad:port"}),
                 [&](std::exception_ptr, std::vector<rtc::SocketAddress> found) { stun = std::move(found); });
  io.run_for(5s);
  ASSERT_TRUE(report && std::holds_alternative<TurnUnreachable>(*report));
  EXPECT_EQ(std::get<TurnUnreachable>(*report).message, "cannot resolve ::1");
  // Adjacent duplicates go, others stay.
  std::vector<std::string> texts;
  for (const auto& address : stun) texts.push_back(address.to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.1:3478", "127.0.0.2:9", "127.0.0.1:3478"}));
}

}  // namespace
}  // namespace ovindra::webrtc::turn::transport
