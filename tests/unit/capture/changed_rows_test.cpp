#include "capture/changed_rows.hpp"

#include <gtest/gtest.h>

namespace ovindra::capture {
namespace {

TEST(ChangedRows, SpansStaySortedDisjointAndFew) {
  struct Case {
    const char* what;
    std::vector<RowSpan> before;
    RowSpan added;
    std::vector<RowSpan> after;
  };
  const std::vector<Case> cases = {
      {"into nothing", {}, {4, 8}, {{4, 8}}},
      {"empty adds nothing", {{4, 8}}, {9, 9}, {{4, 8}}},
      {"before, apart", {{10, 20}}, {2, 5}, {{2, 5}, {10, 20}}},
      {"touching joins", {{10, 20}}, {20, 25}, {{10, 25}}},
      {"bridging two", {{2, 5}, {10, 20}, {30, 40}}, {4, 12}, {{2, 20}, {30, 40}}},
      {"covering all", {{2, 5}, {10, 20}}, {0, 50}, {{0, 50}}},
      {"inside one", {{10, 20}}, {12, 14}, {{10, 20}}},
  };
  for (const Case& c : cases) {
    std::vector<RowSpan> spans = c.before;
    add_rows(spans, c.added);
    EXPECT_EQ(spans, c.after) << c.what;
  }
  // Past the limit the two closest spans become one.
  std::vector<RowSpan> many;
  for (std::uint32_t i = 0; i < kMaxRowSpans; ++i) add_rows(many, {i * 100, i * 100 + 10});
  add_rows(many, {1512, 1520});  // 2 rows after the last span ends at 1510
  ASSERT_EQ(many.size(), kMaxRowSpans);
  EXPECT_EQ(many.back(), (RowSpan{1500, 1520}));
}

}  // namespace
}  // namespace ovindra::capture
