#include "utils/logging/daily_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace ovindra::utils::logging {
namespace {

using namespace std::chrono;
using testing::read_file;

RecordTime at(sys_days day, microseconds since_midnight = {}) { return RecordTime(day + since_midnight); }

TEST(DailyFile, NamesTheFileByItsUtcDay) {
  EXPECT_EQ(daily_file_name(sys_days(2025y / January / 31)), "ovindra.2025-01-31.log");
  EXPECT_EQ(daily_file_name(sys_days(2024y / February / 29)), "ovindra.2024-02-29.log");
}

TEST(DailyFile, StartsTheNextDaysFileWithItsFirstRecord) {
  testing::TempFolder folder;
  const sys_days first = 2025y / January / 31;
  const auto last_moment = hours(23) + minutes(59) + seconds(59) + microseconds(999'999);
  auto file = DailyFile::open(folder.path(), at(first, hours(12)));
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "ovindra.2025-01-31.log"));

  (*file)->write(at(first, last_moment), "before midnight\n");
  (*file)->write(at(first + days(1)), "after midnight\n");
  (*file)->write(at(first, last_moment), "late from another thread\n");  // never back to the old file
  (*file)->flush();

  EXPECT_EQ(read_file(folder.path() / "ovindra.2025-01-31.log"), "before midnight\n");
  EXPECT_EQ(read_file(folder.path() / "ovindra.2025-02-01.log"), "after midnight\nlate from another thread\n");
  EXPECT_EQ(testing::permissions(folder.path() / "ovindra.2025-02-01.log"), 0600u);
}

TEST(DailyFile, AppendsToTheDaysFileOnReopen) {
  testing::TempFolder folder;
  const sys_days day = 2025y / May / 9;
  testing::write_file(folder.path() / "ovindra.2025-05-09.log", "earlier run\n");
  auto file = DailyFile::open(folder.path(), at(day));
  ASSERT_TRUE(file);
  (*file)->write(at(day, seconds(1)), "this run\n");
  (*file)->flush();
  EXPECT_EQ(read_file(folder.path() / "ovindra.2025-05-09.log"), "earlier run\nthis run\n");
}

TEST(DailyFile, RecreatesADeletedFolderPrivately) {
  testing::TempFolder parent;
  const auto folder = parent.path() / "logs";
  std::filesystem::create_directory(folder);
  const sys_days day = 2025y / May / 9;
  auto file = DailyFile::open(folder, at(day));
  ASSERT_TRUE(file);
  std::filesystem::remove_all(folder);

  (*file)->write(at(day + days(1)), "next day\n");
  (*file)->flush();
  EXPECT_EQ(read_file(folder / "ovindra.2025-05-10.log"), "next day\n");
  EXPECT_EQ(testing::permissions(folder), 0700u);
}

TEST(DailyFile, ReportsAFileThatCannotBeOpened) {
  testing::TempFolder folder;
  std::filesystem::create_directory(folder.path() / "ovindra.2025-05-09.log");  // a folder in the file's place
  auto file = DailyFile::open(folder.path(), at(sys_days(2025y / May / 9)));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), base::AppError::Kind::Internal);
  EXPECT_TRUE(file.error().detail().starts_with("cannot open log file: ")) << file.error().detail();
}

}  // namespace
}  // namespace ovindra::utils::logging
