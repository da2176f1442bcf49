#include "signaling/discovery/multicast_limit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "signaling/discovery/on_link.hpp"
#include "signaling/discovery/service_records.hpp"

namespace ovindra::signaling::discovery {
namespace {

using namespace std::chrono_literals;
using dns::name_from_text;

Advertisement advertisement() {
  return {name_from_text("123456789._ovindra._tcp.local."), name_from_text("ovindra-123456789.local."), 40123,
          {{"id", "123456789"}, {"v", "1"}}};
}

enum class Ask { Pointer, Address, Probe };

dns::Message query(Ask ask) {
  dns::Message message;
  switch (ask) {
    case Ask::Pointer:
      message.questions.push_back({name_from_text(kServiceType), dns::kPtr, false});
      break;
    case Ask::Address:
      message.questions.push_back({advertisement().host, dns::kA, false});
      break;
    case Ask::Probe:
      // Another computer that wants our instance name proposes its own service record.
      message.questions.push_back({advertisement().instance, dns::kAny, true});
      message.authorities.push_back({advertisement().instance, dns::kSrv, false, 120,
                                     dns::SrvData{0, 0, 4000, name_from_text("other.local.")}});
      break;
  }
  return message;
}

std::string type_name(std::uint16_t type) {
  switch (type) {
    case dns::kPtr: return "PTR";
    case dns::kSrv: return "SRV";
    case dns::kTxt: return "TXT";
    case dns::kA: return "A";
    default: return std::to_string(type);
  }
}

// The types of the records that went out, answers first; empty when nothing did.
std::vector<std::string> sent_types(const std::optional<dns::Message>& sent) {
  std::vector<std::string> types;
  if (!sent) return types;
  for (const auto* section : {&sent->answers, &sent->additionals}) {
    for (const dns::Record& record : *section) types.push_back(type_name(record.type));
  }
  return types;
}

struct Step {
  int ms;
  int interface;
  Ask ask;
  std::vector<std::string> sent;
};

void run(MulticastLimit& limit, const std::vector<Step>& steps) {
  const MulticastLimit::Clock::time_point start{};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "at " << step.ms << " ms on interface " << step.interface);
    const dns::Message asked = query(step.ask);
    auto response = answer_query(advertisement(), asked, {0x0A000001});
    ASSERT_TRUE(response);
    const auto now = start + std::chrono::milliseconds(step.ms);
    EXPECT_EQ(sent_types(limit.admit(step.interface, *response, is_probe(asked), now)), step.sent);
  }
}

// A flood of queries gets at most one copy of each record a second on each interface; what
// went out within the second is not sent again, what did not goes out at once.
TEST(MulticastLimit, SendsEachRecordAtMostOnceASecondOnAnInterface) {
  MulticastLimit limit;
  run(limit, {
                 {0, 1, Ask::Pointer, {"PTR", "SRV", "TXT", "A"}},
                 {10, 1, Ask::Pointer, {}},
                 {500, 1, Ask::Address, {}},
                 {500, 2, Ask::Pointer, {"PTR", "SRV", "TXT", "A"}},
                 {999, 1, Ask::Pointer, {}},
                 {1000, 1, Ask::Address, {"A"}},
                 // The pointer is due again, the address has just gone out.
                 {1000, 1, Ask::Pointer, {"PTR", "SRV", "TXT"}},
                 {1499, 2, Ask::Address, {}},
                 {1500, 2, Ask::Address, {"A"}},
                 {1999, 1, Ask::Address, {}},
                 {2000, 1, Ask::Address, {"A"}},
             });
}

// A probe is answered as soon as 250 ms have passed since the record last went out, and its
// answer holds ordinary queries back like any other.
TEST(MulticastLimit, AnswersAProbeAfterAQuarterOfASecond) {
  MulticastLimit limit;
  run(limit, {
                 {0, 1, Ask::Pointer, {"PTR", "SRV", "TXT", "A"}},
                 {249, 1, Ask::Probe, {}},
                 {250, 1, Ask::Probe, {"SRV", "TXT", "A"}},
                 {400, 1, Ask::Probe, {}},
                 {500, 1, Ask::Probe, {"SRV", "TXT", "A"}},
                 {1000, 1, Ask::Pointer, {"PTR"}},
                 {1499, 1, Ask::Address, {}},
                 {1500, 1, Ask::Address, {"A"}},
             });
}

TEST(MulticastLimit, AnAnnouncementHoldsBackAnswersForASecond) {
  MulticastLimit limit;
  limit.multicast(1, advertisement_records(advertisement(), {0x0A000001}), MulticastLimit::Clock::time_point{});
  run(limit, {
                 {900, 1, Ask::Pointer, {}},
                 {900, 2, Ask::Pointer, {"PTR", "SRV", "TXT", "A"}},
                 {1000, 1, Ask::Pointer, {"PTR", "SRV", "TXT", "A"}},
             });
}

TEST(OnLink, ASenderMustBeInTheSubnetOfOneOfTheInterfacesAddresses) {
  // 192.0.2.1/24, 10.1.0.5/16, a /32 and an address whose netmask is unknown.
  const std::vector<InterfaceAddress> interface = {
      {0xC0000201, 0xFFFFFF00}, {0x0A010005, 0xFFFF0000}, {0xC6336407, 0xFFFFFFFF}, {0xAC100001, 0}};
  struct Case {
    std::uint32_t source;
    bool on_link;
  };
  const Case cases[] = {
      {0xC0000202, true},   // 192.0.2.2
      {0xC00002FF, true},   // 192.0.2.255
      {0x0A01C803, true},   // 10.1.200.3
      {0xC6336407, true},   // the /32 itself
      {0xC0000302, false},  // 192.0.3.2
      {0x0A020001, false},  // 10.2.0.1
      {0xC6336408, false},  // beside the /32
      {0xAC100002, false},  // 172.16.0.2: no netmask, no subnet
      {0x08080808, false},
  };
  for (const Case& c : cases) EXPECT_EQ(on_link(interface, c.source), c.on_link) << std::hex << c.source;
  EXPECT_FALSE(on_link({}, 0xC0000202));
}

}  // namespace
}  // namespace ovindra::signaling::discovery
