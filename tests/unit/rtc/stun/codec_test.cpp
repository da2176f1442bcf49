/*
 * Tests the STUN and TURN message codec against published vectors and hand-made messages. Parsing
 * only decides whether the structure holds; integrity and fingerprint are separate checks on the
 * parsed message, so a damaged message can parse and still fail them. Messages are built by
 * starting with a type and transaction id and appending attributes, with MESSAGE-INTEGRITY after
 * those it has to cover and FINGERPRINT last. The address, text and ChannelData helpers are tested
 * on their own.
 */
#include "rtc/stun/codec.hpp"

#include <gtest/gtest.h>

#include "rtc/stun/crypto.hpp"
#include "support/hex.hpp"

namespace ovindra::rtc::stun::codec {
namespace {

using testing::hex;

// RFC 5769, section 2: short-term password, and the vectors.
constexpr std::string_view kShortTermPassword = "VOgYmcXo6WrTqBz/QlBxDz";

// Layout by byte offset, which the damage cases below rely on: header 0, SOFTWARE 20, PRIORITY 40,
// ICE-CONTROLLED 48, USERNAME 60, MESSAGE-INTEGRITY 76, FINGERPRINT 100, end 108. The length field
// counts the 88 bytes after the header.
const Bytes kSampleRequest = hex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf");
const Bytes kIpv4Response = hex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96");
const Bytes kIpv6Response = hex(
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c");
// Pads its attributes with zeros, where the vectors above use spaces, so code that writes zero
// padding can reproduce it exactly. It carries no FINGERPRINT.
const Bytes kLongTermRequest = hex(
    "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e"
    "00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00"
    "00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46 53 54 76 79 36 34 73 41"
    "00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00"
    "00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66");
// Six characters of three UTF-8 bytes each, so 18 bytes, padded to 20 in the message.
constexpr std::string_view kLongTermUser = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";

TEST(StunCodec, ShortTermVectorsVerifyAndDecode) {
  struct Case {
    const Bytes* bytes;
    MessageClass message_class;
    std::optional<std::string> mapped;
  };
  // XOR-MAPPED-ADDRESS is masked with the cookie 21 12 a4 42: port a147 ^ 2112 is 8055, or 32853,
  // and e1 12 a6 43 becomes c0 00 02 01, or 192.0.2.1.
  const Case cases[] = {
      {&kSampleRequest, MessageClass::Request, std::nullopt},
      {&kIpv4Response, MessageClass::SuccessResponse, "192.0.2.1:32853"},
      {&kIpv6Response, MessageClass::SuccessResponse, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
  };
  for (const auto& c : cases) {
    const auto message = parse_message(*c.bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method(), method::kBinding);
    EXPECT_EQ(message->message_class(), c.message_class);
    EXPECT_EQ(message->total_length(), c.bytes->size());
    EXPECT_TRUE(verify_integrity(*message, crypto::short_term_key(kShortTermPassword)));
    // Differs from the right password only in the case of its last letter.
    EXPECT_FALSE(verify_integrity(*message, crypto::short_term_key("VOkJxbRl1RmTxUk/WvJxBT")));
    EXPECT_TRUE(has_fingerprint(*message));
    EXPECT_TRUE(verify_fingerprint(*message));
    const auto mapped = mapped_address(*message);
    // The request has no mapped address, so for it both sides of the comparison are empty.
    EXPECT_EQ(mapped ? std::optional(mapped->to_string()) : std::nullopt, c.mapped);
  }
  EXPECT_EQ(string_attribute(*parse_message(kSampleRequest), attr::kUsername), "evtj:h6vY");
}

TEST(StunCodec, LongTermVectorIsReproducedByteForByte) {
  const auto key = crypto::long_term_key(kLongTermUser, "example.org", "TheMatrIX");
  const auto received = parse_message(kLongTermRequest);
  ASSERT_TRUE(received);
  EXPECT_TRUE(verify_integrity(*received, key));
  EXPECT_FALSE(verify_integrity(*received, crypto::long_term_key(kLongTermUser, "example.org", "TheMatrIx")));
  EXPECT_EQ(string_attribute(*received, attr::kNonce), "f//499k954d6OL34oL9FSTvy64sA");
  EXPECT_EQ(string_attribute(*received, attr::kRealm), "example.org");

  // Reuses the received transaction id and appends in the order of the vector; another id or order
  // would change both the bytes and the HMAC.
  auto built = start_message(0x0001, received->transaction_id());
  append_string_attribute(built, attr::kUsername, kLongTermUser);
  append_string_attribute(built, attr::kNonce, "f//499k954d6OL34oL9FSTvy64sA");
  append_string_attribute(built, attr::kRealm, "example.org");
  append_message_integrity(built, key);
  EXPECT_EQ(built, kLongTermRequest);
}

TEST(StunCodec, IntegrityAndFingerprintCoverTheRightBytes) {
  const auto key = crypto::long_term_key("user", "realm", "pass");
  auto built = start_message(message_type(method::kAllocate, MessageClass::Request), crypto::random_transaction_id());
  append_u32_attribute(built, attr::kLifetime, 600);
  append_message_integrity(built, key);
  append_fingerprint(built);
  // Header 20, LIFETIME 4 + 4, MESSAGE-INTEGRITY 4 + 20, FINGERPRINT 4 + 4: 60 bytes.
  ASSERT_EQ(built.size(), 20u + 8 + 24 + 8);
  EXPECT_EQ((built[2] << 8) | built[3], 40);  // counts both attributes

  // The HMAC covers the header and LIFETIME with a length that counts MESSAGE-INTEGRITY only.
  Bytes covered(built.begin(), built.begin() + 28);
  // 8 bytes of LIFETIME plus 24 of MESSAGE-INTEGRITY. The finished message says 40, so a verifier
  // has to put the smaller length back before it hashes.
  covered[3] = 32;
  const auto digest = crypto::hmac_sha1(key, covered);
  // The digest starts at 32, after the 28 covered bytes and the attribute's own 4-byte header.
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), built.begin() + 32));
  // The CRC covers everything before FINGERPRINT, 60 - 8 = 52 bytes, with the final length of 40
  // already in place. Its value then fills bytes 56 to 59, highest byte first.
  const auto crc = crypto::crc32(std::span(built).first(52)) ^ 0x5354554E;
  EXPECT_EQ(built[56], crc >> 24);
  EXPECT_EQ(built[59], crc & 0xFF);

  const auto message = parse_message(built);
  ASSERT_TRUE(message);
  EXPECT_TRUE(verify_integrity(*message, key));
  EXPECT_TRUE(verify_fingerprint(*message));
  EXPECT_EQ(u32_attribute(*message, attr::kLifetime), 600u);
}

TEST(StunCodec, DamagedMessagesAreRefusedWithoutCrashing) {
  // The last two flags matter only when the message parses.
  struct Case {
    const char* what;
    Bytes bytes;
    bool parses;
    bool integrity;
    bool fingerprint;
  };
  // Takes the message by value, so each case damages a fresh copy of the sample.
  auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
  };
  const auto& good = kSampleRequest;
  // The length of 12 covers one complete attribute of 8 bytes and the 4-byte header of a second,
  // which claims 8 more bytes than the message has.
  Bytes truncated_attribute = hex("00 01 00 0c 21 12 a4 42 000000000000000000000000 0001 0004 01020304 0006 0008 0102");
  Bytes extra_bytes = good;
  extra_bytes.insert(extra_bytes.end(), {1, 2, 3, 4});
  // The length of 16 allows for what is appended next: 8 bytes of FINGERPRINT and 8 of SOFTWARE,
  // whose single byte is padded to 4.
  Bytes fingerprint_not_last = hex("00 01 00 10 21 12 a4 42 000000000000000000000000");
  append_fingerprint(fingerprint_not_last);
  append_attribute(fingerprint_not_last, attr::kSoftware, Bytes{'x'});
  Bytes short_fingerprint = hex("00 01 00 08 21 12 a4 42 000000000000000000000000 8028 0003 aabbcc00");

  // Flips show what each check covers. SOFTWARE lies under both, and the integrity value lies
  // under the CRC, so either flip breaks both checks; a flip in the fingerprint leaves the HMAC
  // valid. The last two messages have no MESSAGE-INTEGRITY, so that check fails as well.
  const Case cases[] = {
      {"the RFC sample", good, true, true, true},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 19), false, false, false},
      {"top bits of the type set", with(good, 0, 0x40), false, false, false},
      {"wrong cookie", with(good, 4, 0x22), false, false, false},
      {"length not a multiple of 4", with(good, 3, 0x56), false, false, false},
      {"length beyond the bytes", with(good, 3, 0x5c), false, false, false},
      {"attribute running past the end", std::move(truncated_attribute), false, false, false},
      {"bytes after the message are ignored", std::move(extra_bytes), true, true, true},
      {"one bit flipped inside SOFTWARE", with(good, 30, good[30] ^ 1), true, false, false},
      {"one bit flipped in the integrity value", with(good, 90, good[90] ^ 1), true, false, false},
      {"one bit flipped in the fingerprint", with(good, 107, good[107] ^ 1), true, true, false},
      {"fingerprint not last", std::move(fingerprint_not_last), true, false, false},
      {"fingerprint of 3 bytes", std::move(short_fingerprint), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto message = parse_message(c.bytes);
    ASSERT_EQ(message.has_value(), c.parses);
    if (!message) continue;
    EXPECT_EQ(verify_integrity(*message, crypto::short_term_key(kShortTermPassword)), c.integrity);
    EXPECT_EQ(verify_fingerprint(*message), c.fingerprint);
  }
}

TEST(StunCodec, AddressesDecodeByFamilyAndTransaction) {
  // A damaged XOR-MAPPED-ADDRESS (family 3) falls back to MAPPED-ADDRESS.
  auto response = start_message(0x0101, crypto::TransactionId{});
  append_attribute(response, attr::kXorMappedAddress, hex("00 03 a1 47 e1 12 a6 43"));
  append_attribute(response, attr::kMappedAddress, hex("00 01 1f 90 c0 00 02 05"));
  EXPECT_EQ(mapped_address(*parse_message(response))->to_string(), "192.0.2.5:8080");

  // IPv6 is masked with the cookie and the transaction id: another id, another address.
  const auto value = parse_message(kIpv6Response)->value_of(attr::kXorMappedAddress);
  const auto right = parse_message(kIpv6Response)->transaction_id();
  auto other = right;
  // Only the last byte of the mask changes, so only the last byte of the address does: 0x77
  // becomes 0x88. The port is masked with the cookie alone and stays the same.
  other[11] ^= 0xFF;
  EXPECT_EQ(decode_xor_address(*value, &right)->to_string(), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
  EXPECT_EQ(decode_xor_address(*value, &other)->to_string(), "[2001:db8:1234:5678:11:2233:4455:6688]:32853");

  // In turn: too short for a port, IPv4 with 3 address bytes, IPv6 with only 4, and an unknown
  // family.
  for (const auto& bad : {hex("00 01 00"), hex("00 01 00 01 02 03 04"), hex("00 02 00 01 02 03 04 05"),
                          hex("00 03 00 01 02 03 04 05")})
    EXPECT_FALSE(decode_xor_address(bad, nullptr));

  auto request = start_message(0x0009, crypto::random_transaction_id());
  const auto peer = *SocketAddress::parse("[2001:db8::9]:4000");
  // Masked with the transaction id of the request itself, which the reader takes from the parsed
  // message.
  append_xor_address(request, attr::kXorPeerAddress, peer);
  EXPECT_EQ(xor_address_attribute(*parse_message(request), attr::kXorPeerAddress), peer);
}

TEST(StunCodec, InvalidUtf8InTextBecomesReplacementCharacters) {
  auto message = start_message(0x0113, crypto::TransactionId{});
  append_attribute(message, attr::kRealm, hex("61 ff 62 e3 83 63"));  // a, bad byte, b, truncated sequence, c
  // The two bytes of the truncated sequence become one replacement character, not two. The literal
  // is split because a hex escape would otherwise take in the letters b and c as further digits.
  EXPECT_EQ(string_attribute(*parse_message(message), attr::kRealm), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

TEST(StunCodec, ChannelDataIsPaddedOnStreamsOnly) {
  const Bytes data = {1, 2, 3, 4, 5};
  EXPECT_EQ(channel_data(0x4000, data, false), hex("40 00 00 05 01 02 03 04 05"));
  // 4 + 5 bytes are padded to 12 on a stream, but the length field still says 5, so the reader can
  // drop the padding.
  EXPECT_EQ(channel_data(0x4000, data, true), hex("40 00 00 05 01 02 03 04 05 00 00 00"));
  const auto padded = channel_data(0x4abc, data, true);
  const auto parsed = parse_channel_data(padded);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->channel, 0x4abc);
  EXPECT_EQ(Bytes(parsed->data.begin(), parsed->data.end()), data);
  // Refused in turn: a length one byte beyond the data, a channel number outside the range for
  // channels, and a header cut to 3 bytes.
  EXPECT_FALSE(parse_channel_data(hex("40 00 00 06 01 02 03 04 05")));
  EXPECT_FALSE(parse_channel_data(hex("80 00 00 00")));
  EXPECT_FALSE(parse_channel_data(hex("40 00 00")));
}

TEST(StunCodec, MethodAndClassInterleave) {
  // The two class bits sit at 0x010 and 0x100, between the method bits. Allocate is 3 and an error
  // response sets both, which gives 0x0113; Send is 6 and an indication sets the lower one, which
  // gives 0x0016.
  EXPECT_EQ(message_type(method::kAllocate, MessageClass::ErrorResponse), 0x0113);
  EXPECT_EQ(message_type(method::kSend, MessageClass::Indication), 0x0016);
  EXPECT_EQ(message_type(method::kChannelBind, MessageClass::SuccessResponse), 0x0109);
  // With all 12 method bits and both class bits set, the type fills its 14 bits; the top two stay
  // zero, as in every STUN message.
  EXPECT_EQ(message_type(0xFFF, MessageClass::ErrorResponse), 0x3FFF);
  const auto message = parse_message(start_message(0x3FFF, crypto::TransactionId{}));
  EXPECT_EQ(message->method(), 0xFFF);
  EXPECT_EQ(message->message_class(), MessageClass::ErrorResponse);
}

}  // namespace
}  // namespace ovindra::rtc::stun::codec
