#pragma once
// The DNS message format as multicast DNS uses it (RFC 1035 section 4, RFC 6762 section 18):
// questions and the A, PTR, SRV and TXT records, with name compression on reading.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"

namespace ovindra::signaling::discovery::dns {

// A domain name as its labels, without the empty root label. Labels may hold any bytes.
using Name = std::vector<std::string>;

Name name_from_text(std::string_view dotted);  // "a.b.local." -> {"a", "b", "local"}
std::string name_text(const Name& name);        // with the final dot
bool same_name(const Name& a, const Name& b);   // ASCII letters compare without case

enum RecordType : std::uint16_t { kA = 1, kPtr = 12, kTxt = 16, kSrv = 33, kAny = 255 };
inline constexpr std::uint16_t kClassIn = 1;

struct Question {
  Name name;
  std::uint16_t type = kAny;
  bool unicast_response = false;  // the top bit of the class
};

struct AData {
  std::uint32_t address = 0;  // host byte order
  bool operator==(const AData&) const = default;
};
struct PtrData {
  Name target;
  bool operator==(const PtrData&) const = default;
};
struct SrvData {
  std::uint16_t priority = 0, weight = 0, port = 0;
  Name target;
  bool operator==(const SrvData&) const = default;
};
struct TxtData {
  std::vector<std::string> entries;
  bool operator==(const TxtData&) const = default;
};
struct OtherData {
  std::string bytes;
  bool operator==(const OtherData&) const = default;
};

struct Record {
  Name name;
  std::uint16_t type = kA;
  bool cache_flush = false;  // the top bit of the class
  std::uint32_t ttl = 0;     // 0 withdraws the record
  std::variant<AData, PtrData, SrvData, TxtData, OtherData> data;
};

struct Message {
  std::uint16_t id = 0;
  bool response = false;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
};

Expected<Message, std::string> parse(std::span<const std::uint8_t> bytes);

// Fails on a label over 63 bytes, a name over 255 bytes, a TXT entry over 255 bytes or a
// message over 9000 bytes.
Expected<std::vector<std::uint8_t>, std::string> encode(const Message& message);

}  // namespace ovindra::signaling::discovery::dns
