#include "session/listener/refusal_log.hpp"

#include <gtest/gtest.h>

namespace ovindra::session::listener {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalLog::Clock;
using Count = RefusalLog::Count;

const Clock::time_point start{};

TEST(RefusalLog, AFloodWritesItsFirstRefusalAndThenOneCountASecondForEachReason) {
  RefusalLog log;
  std::vector<std::pair<Clock::duration, Count>> counts;
  int in_full = 0;
  // 100 refusals a second of each reason for 3.5 s, the counts taken as the listener does.
  for (auto at = 0ms; at < 3500ms; at += 10ms) {
    for (const auto& count : log.take_due(start + at)) counts.emplace_back(at, count);
    in_full += log.write_in_full(Refusal::Address, start + at);
    in_full += log.write_in_full(Refusal::Total, start + at);
  }
  EXPECT_EQ(in_full, 2);  // the first of each reason; the 99 after them are in the first count
  const std::vector<std::pair<Clock::duration, Count>> expected = {
      {1s, {Refusal::Total, 99}}, {1s, {Refusal::Address, 99}}, {2s, {Refusal::Total, 100}},
      {2s, {Refusal::Address, 100}}, {3s, {Refusal::Total, 100}}, {3s, {Refusal::Address, 100}},
  };
  EXPECT_EQ(counts, expected);

  // The last burst's count comes when it is due, though no refusal follows.
  EXPECT_EQ(log.next_due(), start + 4s);
  EXPECT_TRUE(log.take_due(start + 3999ms).empty());
  EXPECT_EQ(log.take_due(start + 4s), (std::vector<Count>{{Refusal::Total, 50}, {Refusal::Address, 50}}));
  EXPECT_EQ(log.next_due(), std::nullopt);
  EXPECT_TRUE(log.take_due(start + 1h).empty());
}

TEST(RefusalLog, ARefusalASecondAfterTheReasonsLastLineIsWrittenInFullAgain) {
  RefusalLog log;
  EXPECT_EQ(log.next_due(), std::nullopt);
  EXPECT_TRUE(log.write_in_full(Refusal::Address, start));
  EXPECT_EQ(log.next_due(), std::nullopt);  // nothing counted, nothing to write later
  EXPECT_FALSE(log.write_in_full(Refusal::Address, start + 999ms));
  EXPECT_TRUE(log.write_in_full(Refusal::Total, start + 999ms));  // each reason on its own
  EXPECT_EQ(log.next_due(), start + 1s);
  // A count that is due but not yet taken keeps counting, rather than letting a line through.
  EXPECT_FALSE(log.write_in_full(Refusal::Address, start + 1500ms));
  EXPECT_EQ(log.take_due(start + 1500ms), (std::vector<Count>{{Refusal::Address, 2}}));
  // The count's line is the reason's last: a second after it, a refusal is written again.
  EXPECT_FALSE(log.write_in_full(Refusal::Address, start + 2499ms));
  EXPECT_EQ(log.take_due(start + 2500ms), (std::vector<Count>{{Refusal::Address, 1}}));
  EXPECT_TRUE(log.write_in_full(Refusal::Address, start + 3500ms));
}

}  // namespace
}  // namespace ovindra::session::listener
