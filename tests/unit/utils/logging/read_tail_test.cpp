#include "utils/logging/read_tail.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace ovindra::utils::logging {
namespace {

using testing::TempFolder;
using testing::write_file;

constexpr std::size_t kMiB = 1'048'576;

// 1,024 lines of 1,024 bytes each, line feed included: exactly one MiB.
std::string mebibyte_of_lines() {
  std::string text;
  for (int index = 0; index < 1024; ++index) {
    std::string line = "line " + std::to_string(index) + " ";
    line.resize(1023, 'x');
    text += line + "\n";
  }
  return text;
}

TEST(ReadTail, NoFolderOrNoLogFileIsAnEmptyTail) {
  TempFolder folder;
  auto missing = read_tail(folder.path() / "gone", kMiB, 4000);
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(missing->to_json().dump(), R"({"file":null,"lines":[],"truncated":false})");

  write_file(folder.path() / "notes.log", "not a log\n");
  auto empty = read_tail(folder.path(), kMiB, 4000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LogTail{});
}

TEST(ReadTail, CutsAtTheByteLimitAndDropsThePartialFirstLine) {
  TempFolder folder;
  const auto path = folder.path() / "ovindra.2025-01-31.log";
  const std::string whole = mebibyte_of_lines();

  write_file(path, whole);
  auto exact = read_tail(folder.path(), kMiB, 4000);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->truncated);
  ASSERT_EQ(exact->lines.size(), 1024u);
  EXPECT_TRUE(exact->lines.front().starts_with("line 0 x"));
  EXPECT_EQ(exact->file, path.native());

  write_file(path, "!" + whole);  // one byte more: the cut lands inside the first line
  auto over = read_tail(folder.path(), kMiB, 4000);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->truncated);
  ASSERT_EQ(over->lines.size(), 1023u);
  EXPECT_TRUE(over->lines.front().starts_with("line 1 x"));
  EXPECT_TRUE(over->lines.back().starts_with("line 1023 x"));
}

TEST(ReadTail, KeepsTheLastLinesAtTheLineLimit) {
  TempFolder folder;
  std::string text;
  for (int index = 1; index <= 4001; ++index) text += "record " + std::to_string(index) + "\n";
  write_file(folder.path() / "ovindra.2025-01-31.log", text);

  auto tail = read_tail(folder.path(), kMiB, 4000);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->truncated);
  ASSERT_EQ(tail->lines.size(), 4000u);
  EXPECT_EQ(tail->lines.front(), "record 2");
  EXPECT_EQ(tail->lines.back(), "record 4001");
}

TEST(ReadTail, SplitsLinesAndRepairsText) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"bad \xff byte\nhalf \xe2\x82", {"bad \uFFFD byte", "half \uFFFD"}},
      {"inner\rcarriage\n\nlast without break", {"inner\rcarriage", "", "last without break"}},
      {"", {}},
  };
  for (const auto& [bytes, lines] : cases) {
    TempFolder folder;
    write_file(folder.path() / "ovindra.2025-01-31.log", bytes);
    auto tail = read_tail(folder.path(), kMiB, 4000);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->lines, lines) << bytes;
    EXPECT_FALSE(tail->truncated);
  }
}

TEST(ReadTail, ChoosesTheGreatestLogFileName) {
  TempFolder folder;
  const auto& dir = folder.path();
  for (const char* name : {"ovindra.2024-12-31.log", "ovindra.2025-01-31.log", "ovindra.2025-01-09.log", "other.log",
                           "ovindra.2025-02-01.txt"})
    write_file(dir / name, std::string(name) + "\n");

  auto dated = read_tail(dir, kMiB, 4000);
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->file, (dir / "ovindra.2025-01-31.log").native());

  // A stray name sorts after every date; a folder or a link of such a name is no log file.
  write_file(dir / "ovindra.x-copy.log", "stray\n");
  std::filesystem::create_directory(dir / "ovindra.y-folder.log");
  std::filesystem::create_symlink(dir / "ovindra.2024-12-31.log", dir / "ovindra.z-link.log");
  auto stray = read_tail(dir, kMiB, 4000);
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->file, (dir / "ovindra.x-copy.log").native());
  EXPECT_EQ(stray->lines, std::vector<std::string>{"stray"});
}

TEST(ReadTail, APathThatIsNotUtf8HasNoFileText) {
  TempFolder folder;
  const auto dir = folder.path() / "\xff";
  std::filesystem::create_directory(dir);
  write_file(dir / "ovindra.2025-01-31.log", "kept\n");
  auto tail = read_tail(dir, kMiB, 4000);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->file, std::nullopt);
  EXPECT_EQ(tail->lines, std::vector<std::string>{"kept"});
  EXPECT_EQ(tail->to_json().dump(), R"({"file":null,"lines":["kept"],"truncated":false})");
}

TEST(ReadTail, AFolderThatCannotBeListedIsAFileSystemError) {
  TempFolder folder;
  write_file(folder.path() / "plain", "x");
  auto tail = read_tail(folder.path() / "plain", kMiB, 4000);
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().text(), "file system error: Not a directory (errno 20)");
}

}  // namespace
}  // namespace ovindra::utils::logging
