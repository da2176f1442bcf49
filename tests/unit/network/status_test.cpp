#include "network/status.hpp"

#include <gtest/gtest.h>

namespace ovindra::network {
namespace {

constexpr std::uint32_t ip(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

TEST(NetworkStatus, KeepsUsableAddressesInTextOrderOnce) {
  struct Case {
    std::vector<std::uint32_t> addresses;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {{ip(127, 0, 0, 1), ip(169, 254, 10, 20), 0}, {}},
      {{ip(192, 168, 1, 20), ip(10, 0, 0, 5), ip(9, 9, 9, 9)}, {"10.0.0.5", "192.168.1.20", "9.9.9.9"}},
      {{ip(10, 0, 0, 5), ip(127, 1, 2, 3), ip(10, 0, 0, 5)}, {"10.0.0.5"}},
      {{ip(169, 253, 0, 1), ip(169, 255, 0, 1), ip(126, 255, 255, 255)}, {"126.255.255.255", "169.253.0.1", "169.255.0.1"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const NetworkStatus status = status_from_addresses(c.addresses);
    EXPECT_EQ(status.lan_addresses, c.listed);
    EXPECT_EQ(status.online, !c.listed.empty());
  }
}

TEST(NetworkStatus, WritesOnlineAndTheAddressesInThisOrder) {
  EXPECT_EQ(to_json(status_from_addresses(std::vector<std::uint32_t>{ip(10, 1, 2, 3)})).dump(),
            R"({"online":true,"lanAddresses":["10.1.2.3"]})");
  EXPECT_EQ(to_json(NetworkStatus{}).dump(), R"({"online":false,"lanAddresses":[]})");
}

}  // namespace
}  // namespace ovindra::network
