#include "utils/logging/line_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ovindra::utils::logging {
namespace {

QueuedLine line(std::string text) { return {RecordTime{}, std::move(text)}; }

TEST(LineQueue, AFullQueueDropsTheNewLinesAndKeepsTheQueuedOnes) {
  LineQueue queue(3);
  for (const char* text : {"one", "two", "three"}) EXPECT_TRUE(queue.try_push(line(text)));
  EXPECT_FALSE(queue.try_push(line("four")));
  EXPECT_FALSE(queue.try_push(line("five")));
  EXPECT_EQ(queue.dropped(), 2u);

  std::vector<QueuedLine> batch;
  ASSERT_TRUE(queue.take(batch));
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch.front().text, "one");
  EXPECT_EQ(batch.back().text, "three");
  EXPECT_TRUE(queue.try_push(line("six")));  // room again once taken
}

TEST(LineQueue, FlushWaitsForTheWorkerAndCloseDrains) {
  LineQueue queue(100);
  std::vector<std::string> written;
  std::thread worker([&] {
    std::vector<QueuedLine> batch;
    while (queue.take(batch)) {
      for (auto& queued : batch) written.push_back(queued.text);
      queue.mark_written();
    }
  });

  ASSERT_TRUE(queue.try_push(line("a")));
  ASSERT_TRUE(queue.try_push(line("b")));
  queue.wait_written();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(queue.try_push(line("c")));
  queue.close();
  EXPECT_FALSE(queue.try_push(line("late")));
  worker.join();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "c"}));
  queue.wait_written();  // returns at once after the worker stopped
}

}  // namespace
}  // namespace ovindra::utils::logging
