#include "device/remote_id.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ovindra::device {
namespace {

TEST(RemoteId, ParsesWithSeparators) {
  for (const char* text : {"123 456 789", "123-456-789", "123456789", " 123456789 ", "1 2 3-4 5 6 7 8 9",
                           "123\u00A0456\u00A0789"}) {
    auto id = remote_id::parse(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->plain(), "123456789") << text;
  }
}

TEST(RemoteId, RefusesWhatIsNotNineDigits) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"123\t456789", "remoteIdDigits"},  {"123456789\n", "remoteIdDigits"}, {"12345678a", "remoteIdDigits"},
      {"+23456789", "remoteIdDigits"},    {"١٢٣٤٥٦٧٨٩", "remoteIdDigits"},   {"", "remoteIdDigits"},
      {"12345678", "remoteIdDigits"},     {"1234567890", "remoteIdDigits"},  {"0123456789", "remoteIdDigits"},
      {"123\u2003456789", "remoteIdDigits"}, {"012 345 678", "remoteIdLeadingZero"},
  };
  for (const auto& c : cases) {
    auto id = remote_id::parse(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().key(), std::optional<std::string>(c.key)) << c.text;
  }
  EXPECT_EQ(remote_id::parse("1").error().text(), "Remote ID must contain exactly 9 digits");
  EXPECT_EQ(remote_id::parse("012345678").error().text(), "Remote ID must be 9 digits and not start with 0");
}

TEST(RemoteId, FormsAndLimits) {
  EXPECT_EQ(remote_id::parse("100 000 000")->number(), RemoteId::smallest);
  EXPECT_EQ(remote_id::parse("999999999")->number(), RemoteId::largest);
  EXPECT_EQ(remote_id::format(*RemoteId::from_number(100000000)), "100 000 000");
  EXPECT_EQ(remote_id::debug(*RemoteId::from_number(123456789)), "RemoteId(123 456 789)");
  EXPECT_FALSE(RemoteId::from_number(99999999));
  EXPECT_FALSE(RemoteId::from_number(1000000000));
}

TEST(RemoteId, TravelsInJsonAsAStringOnly) {
  const RemoteId id = *RemoteId::from_number(123456789);
  EXPECT_EQ(nlohmann::ordered_json({{"remoteId", id}}).dump(), R"({"remoteId":"123456789"})");
  EXPECT_EQ(remote_id::from_json(nlohmann::json("123456789")).value(), id);
  EXPECT_EQ(remote_id::from_json(nlohmann::ordered_json("123 456 789")).value(), id);
  EXPECT_EQ(remote_id::from_json(nlohmann::json(123456789)).error(), "expected a string");
  EXPECT_EQ(remote_id::from_json(nlohmann::json("012345678")).error(), "Remote ID must be 9 digits and not start with 0");
}

TEST(RemoteId, GeneratedIdsHaveNineDigits) {
  bool differ = false;
  const auto first = remote_id::generate();
  for (int i = 0; i < 2000; ++i) {
    const auto id = remote_id::generate();
    EXPECT_GE(id.number(), RemoteId::smallest);
    EXPECT_LE(id.number(), RemoteId::largest);
    differ = differ || id != first;
  }
  EXPECT_TRUE(differ);
}

}  // namespace
}  // namespace ovindra::device
