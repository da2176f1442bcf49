#include "utils/json/strict_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ovindra::utils::json {
namespace {

TEST(StrictReader, ReadsADocumentKeepingMemberOrder) {
  auto value = read_strict(R"({"b":1,"a":[true,null,"x",{"c":-2.5}]})");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->dump(), R"({"b":1,"a":[true,null,"x",{"c":-2.5}]})");
}

TEST(StrictReader, RefusesWithPositionButWithoutValues) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"user":"a","user":"secret"})", "duplicate member at line 1 column 18"},
      {"{\n  \"a\": {\"k\": 1, \"k\": 2}}", "duplicate member at line 2 column 19"},
      {R"({"password":"hunter2)", "syntax error at line 1 column 21"},
      {R"({"a":1} trailing)", "syntax error at line 1 column 11"},
      {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
      {"", "syntax error at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto value = read_strict(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().message, c.message) << c.text;
    EXPECT_EQ(value.error().message.find("secret"), std::string::npos);
    EXPECT_EQ(value.error().message.find("hunter2"), std::string::npos);
  }
}

TEST(StrictReader, ANulByteIsNoEndOfInput) {
  using namespace std::string_view_literals;
  auto value = read_strict("{\"t\":\"release\"}\0junk"sv);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "syntax error at line 1 column 16");
}

TEST(StrictReader, SameNameInSiblingObjectsIsNoDuplicate) {
  EXPECT_TRUE(read_strict(R"([{"a":1},{"a":2}])"));
}

TEST(StrictReader, CanAllowRepeatedNamesBelowTheOutermostObject) {
  const ReadOptions options{.duplicates = Duplicates::refused_in_outermost_object};
  auto inner = read_strict(R"({"p":{"c":"a","c":{"x":1},"c":"b"}})", options);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->dump(), R"({"p":{"c":"b"}})");
  auto outer = read_strict(R"({"t":1,"p":{},"t":2})", options);
  ASSERT_FALSE(outer);
  EXPECT_EQ(outer.error().message, "duplicate member at line 1 column 17");
}

TEST(StrictReader, LimitsNesting) {
  EXPECT_TRUE(read_strict("[[[1]]]", {.max_depth = 3}));
  auto deep = read_strict("[[[[1]]]]", {.max_depth = 3});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "nesting too deep at line 1 column 4");
}

// Members are appended, not looked up one by one: a large object reads in a blink where the
// quadratic reading took most of a minute.
TEST(StrictReader, ReadsAnObjectWithManyMembersInLinearTime) {
  std::string text = "{";
  for (int i = 0; i < 100'000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  text += "}";
  const auto started = std::chrono::steady_clock::now();
  auto read = read_strict(text);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 100'000u);
  EXPECT_EQ(read->begin().key(), "0");
  EXPECT_EQ((*read)["99999"][0], 99'999);
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace ovindra::utils::json
