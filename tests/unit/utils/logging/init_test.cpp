#include "utils/logging/init.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/started_log.hpp"
#include "utils/logging/daily_file.hpp"

namespace ovindra::utils::logging {
namespace {

using testing::log_text;
using testing::started_log_folder;

TEST(Logging, WritesFilteredRecordsToTheDaysFile) {
  const auto& folder = started_log_folder();
  info("ovindra_lib::app::bootstrap", "device identity loaded", {{"remote_id", "123 456 789"}});
  debug("ovindra_lib::session", "kept at debug");
  debug("usrsctp", "dropped at debug");
  trace("ovindra_lib::session", "dropped at trace");
  EXPECT_TRUE(enabled(Level::Debug, "ovindra_lib::x"));
  EXPECT_FALSE(enabled(Level::Trace, "ovindra_lib::x"));

  const std::string text = log_text();
  const std::regex record(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO ovindra_lib::app::bootstrap: device identity loaded remote_id=123 456 789\n)"
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG ovindra_lib::session: kept at debug\n)");
  EXPECT_TRUE(std::regex_search(text, record)) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;

  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  EXPECT_TRUE(std::filesystem::exists(folder / daily_file_name(today)));
  EXPECT_EQ(testing::permissions(folder), 0700u);
  EXPECT_EQ(testing::permissions(folder / daily_file_name(today)), 0600u);
}

TEST(Logging, ASecondStartLeavesTheFirstDestination) {
  const auto& folder = started_log_folder();
  testing::TempFolder other;
  auto second = init(other.path());
  ASSERT_TRUE(second) << second.error().text();

  info("ovindra_lib::app", "after the second start");
  EXPECT_NE(log_text().find("after the second start"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(other.path()))
    EXPECT_EQ(testing::read_file(entry.path()), "") << entry.path() << " next to " << folder;
}

TEST(Logging, ReportsAFolderThatCannotBeCreated) {
  testing::TempFolder parent;
  testing::write_file(parent.path() / "file", "in the way");
  auto started = init(parent.path() / "file" / "logs");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), base::AppError::Kind::Io);
  EXPECT_EQ(started.error().text(), "file system error: Not a directory (errno 20)");
}

}  // namespace
}  // namespace ovindra::utils::logging
