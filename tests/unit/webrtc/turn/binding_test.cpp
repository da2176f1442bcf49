/*
 * Checks how a STUN Binding answer is read and how a client drives one request, with no sockets
 * and no real clock. Messages built from hex go straight to parse_binding_response. The client is
 * stepped by hand: start first, then poll_output for a send, an event or the next deadline, with
 * handle_timeout or handle_message feeding it in between. Time is a plain value passed in, so the
 * retransmission schedule can be compared exactly.
 */
#include "webrtc/turn/binding.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace ovindra::webrtc::turn {
namespace {

using namespace std::chrono_literals;
using testing::hex;

const rtc::stun::codec::TransactionId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const rtc::SocketAddress kServer = *rtc::SocketAddress::parse("192.0.0.1:3478");

// A Binding success for kId with the attributes given as hex, its length field as written.
rtc::stun::codec::Bytes response(std::string_view attributes, std::uint16_t type = 0x0101) {
  auto bytes = rtc::stun::codec::start_message(type, kId);
  const auto body = hex(attributes);
  bytes.insert(bytes.end(), body.begin(), body.end());
  // The length is big-endian and counts only what follows the 20-byte header, so kXorV4 alone
  // gives 00 0c. It matches the body even when the attributes inside are malformed.
  bytes[2] = static_cast<std::uint8_t>(body.size() >> 8);
  bytes[3] = static_cast<std::uint8_t>(body.size());
  return bytes;
}

// 192.0.2.1:32853 in XOR form under the cookie, and 192.0.2.5:8080 plain.
constexpr std::string_view kXorV4 = "0020 0008 0001 a147 e112a643 ";
constexpr std::string_view kPlainV4 = "0001 0008 0001 1f90 c0000205 ";
// Family 2 makes the value 20 bytes, 4 plus a 16-byte address, whose first word unmasks as
// 0113a9fa ^ 2112a442 = 20010db8.
constexpr std::string_view kXorV6 = "0020 0014 0002 a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9 ";

TEST(BindingResponse, PicksTheIpv4MappedAddress) {
  // The XOR form wins over the plain one in either order, and an IPv6 address is passed over so
  // that a plain IPv4 one after it still counts. In kXorV4 the port is a147 ^ 2112 = 8055 hex,
  // which is 32853.
  const std::pair<rtc::stun::codec::Bytes, std::optional<std::string>> cases[] = {
      {response(kXorV4), "192.0.2.1:32853"},
      {response(std::string(kPlainV4) + std::string(kXorV4)), "192.0.2.1:32853"},
      {response(std::string(kXorV4) + std::string(kPlainV4)), "192.0.2.1:32853"},
      {response(std::string(kXorV6) + std::string(kPlainV4)), "192.0.2.5:8080"},
      {response(std::string(kXorV6)), std::nullopt},
      {response(kXorV4, 0x0111), std::nullopt},                          // a Binding error
      {response(std::string(kXorV4) + "0000"), "192.0.2.1:32853"},       // length 14, not a multiple of 4
      {response("0001 0010 0001 1f90 c0000205"), std::nullopt},          // value runs past the end
  };
  for (const auto& [bytes, expected] : cases) {
    const auto mapped = parse_binding_response(bytes, kId);
    EXPECT_EQ(mapped ? std::optional(mapped->to_string()) : std::nullopt, expected);
  }
  auto other = kId;
  // One differing byte in the transaction id is enough to refuse an otherwise good answer.
  other[0] = 99;
  EXPECT_FALSE(parse_binding_response(response(kXorV4), other));
}

struct Run {
  std::vector<std::chrono::milliseconds> sends;
  std::chrono::milliseconds timed_out;
};

Run run_unanswered(bool stream) {
  BindingClient client(stream);
  const Instant start = Instant{} + 10s;
  Run run{};
  client.start(kServer, start);
  for (Instant now = start;;) {
    auto output = client.poll_output();
    if (auto* send = std::get_if<BindingClient::Send>(&output)) {
      EXPECT_EQ(send->bytes.size(), 20u);
      run.sends.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
    } else if (auto* event = std::get_if<BindingClient::Event>(&output)) {
      EXPECT_TRUE(std::holds_alternative<BindingClient::TimedOut>(*event));
      run.timed_out = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      return run;
    } else {
      // Time jumps only to the deadline the client asks for, so a wrong deadline shows up in the
      // recorded offsets.
      now = std::get<Timeout>(output).at;
      client.handle_timeout(now);
    }
  }
}

TEST(BindingClient, RetransmitsOverUdpOnlyAndGivesUpAfterFourSeconds) {
  const auto udp = run_unanswered(false);
  // The waits double, 500, 1000 and 2000 ms, which puts the sends at 0, 500, 1500 and 3500. The
  // last send gets only 500 ms before the request ends at 4 s.
  EXPECT_EQ(udp.sends, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1500ms, 3500ms}));
  EXPECT_EQ(udp.timed_out, 4s);
  const auto stream = run_unanswered(true);
  EXPECT_EQ(stream.sends, (std::vector<std::chrono::milliseconds>{0ms}));
  EXPECT_EQ(stream.timed_out, 4s);
}

TEST(BindingClient, AnswersEndTheRequestOnlyWhenTheyCarryAnAddress) {
  BindingClient client;
  const Instant now = Instant{} + 10s;
  client.start(kServer, now);
  auto request = std::get<BindingClient::Send>(client.poll_output()).bytes;
  const rtc::stun::codec::TransactionId id = [&] {
    rtc::stun::codec::TransactionId out{};
    // The id fills the last 12 bytes of the header, after type, length and cookie. The answers
    // below must carry it to match this request.
    std::copy_n(request.begin() + 8, 12, out.begin());
    return out;
  }();

  auto error = rtc::stun::codec::start_message(0x0111, id);
  // True says the message belonged to this request, not that it ended it: after an error the
  // client keeps waiting.
  EXPECT_TRUE(client.handle_message(error));
  EXPECT_TRUE(client.pending());
  EXPECT_FALSE(client.handle_message(response(kXorV4)));  // someone else's transaction

  auto success = rtc::stun::codec::start_message(0x0101, id);
  rtc::stun::codec::append_xor_address(success, rtc::stun::codec::attr::kXorMappedAddress, *rtc::SocketAddress::parse("192.0.0.2:40000"));
  EXPECT_TRUE(client.handle_message(success));
  EXPECT_FALSE(client.pending());
  const auto event = std::get<BindingClient::Event>(client.poll_output());
  const auto done = std::get<BindingClient::Succeeded>(event);
  EXPECT_EQ(done.server, kServer);
  EXPECT_EQ(done.mapped.to_string(), "192.0.0.2:40000");
  // Once the event is taken nothing is left to wait for, which shows as a deadline at the end of
  // time.
  EXPECT_EQ(std::get<Timeout>(client.poll_output()).at, Instant::max());
}

}  // namespace
}  // namespace ovindra::webrtc::turn
