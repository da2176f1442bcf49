#include "session/viewer/target.hpp"

#include <gtest/gtest.h>

namespace ovindra::session::viewer {
namespace {

TEST(ViewerTarget, AddressesTakeTheirPortOr47800) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.20", "192.168.1.20:47800"},
      {"  192.168.1.20:5000 ", "192.168.1.20:5000"},
      {"\u00a010.0.0.1:0\u3000", "10.0.0.1:0"},
      {"0.0.0.0:65535", "0.0.0.0:65535"},
  };
  for (const auto& [text, expected] : cases) {
    auto target = validate_target(text);
    ASSERT_TRUE(target) << text;
    ASSERT_TRUE(std::holds_alternative<boost::asio::ip::tcp::endpoint>(*target)) << text;
    EXPECT_EQ(address_text(std::get<boost::asio::ip::tcp::endpoint>(*target)), expected);
  }
}

TEST(ViewerTarget, RemoteIdsAreReadByTheRemoteIdRule) {
  auto grouped = validate_target(" 123 456 789 ");
  ASSERT_TRUE(grouped);
  EXPECT_EQ(std::get<device::RemoteId>(*grouped).number(), 123456789u);

  const std::pair<const char*, const char*> refused[] = {
      {"192.168.001.20", "invalidTarget"}, {"192.168.1.20:65536", "invalidTarget"},
      {"192.168.1", "invalidTarget"},      {"192.168.1.256", "invalidTarget"},
      {"192.168.1.20:", "invalidTarget"},  {"192.168.1.20:-1", "invalidTarget"},
      {"1.2.3.4.5", "invalidTarget"},      {"host.example", "invalidTarget"},
      {"12345", "remoteIdDigits"},         {"012 345 678", "remoteIdLeadingZero"},
  };
  for (const auto& [text, key] : refused) {
    auto target = validate_target(text);
    ASSERT_FALSE(target) << text;
    EXPECT_EQ(target.error().key(), key) << text;
  }
}

}  // namespace
}  // namespace ovindra::session::viewer
