#include "utils/json/json_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.hpp"

namespace ovindra::utils::json {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// A record with one required text member, enough to tell "not this record" from "not JSON".
Decoded<std::string> decode_name(const Json& value) {
  if (!value.is_object() || !value.contains("name") || !value["name"].is_string())
    return unexpected(std::string("name: missing"));
  return value["name"].get<std::string>();
}

Result<LoadOutcome<std::string>> load(const fs::path& file) { return load_json_file<std::string>(file, decode_name); }

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

TEST(JsonStore, SavesTheIndentedFormWithoutAFinalLineBreakAndReadsItBack) {
  TempFolder dir;
  const fs::path file = dir.path() / "nested/deeper/record.json";
  const Json value = {{"name", "Füße \"x\"\n"}, {"count", 3}, {"list", {1, 2}}, {"empty", Json::array()},
                      {"object", Json::object()}, {"inner", {{"none", nullptr}}}};
  ASSERT_TRUE(save_json_file(file, value));

  const std::string expected =
      "{\n"
      "  \"name\": \"Füße \\\"x\\\"\\n\",\n"
      "  \"count\": 3,\n"
      "  \"list\": [\n"
      "    1,\n"
      "    2\n"
      "  ],\n"
      "  \"empty\": [],\n"
      "  \"object\": {},\n"
      "  \"inner\": {\n"
      "    \"none\": null\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_file(file), expected);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "nested"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "nested/deeper"), 0700u);
  EXPECT_FALSE(fs::exists(temporary_path(file)));

  auto loaded = load(file);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(std::holds_alternative<Loaded<std::string>>(*loaded));
  EXPECT_EQ(std::get<Loaded<std::string>>(*loaded).value, "Füße \"x\"\n");

  // Saving what was read gives the same bytes again.
  auto reread = detail::parse_document(read_file(file));
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, value);
  ASSERT_TRUE(save_json_file(file, *reread));
  EXPECT_EQ(read_file(file), expected);
}

TEST(JsonStore, AMissingFileOrFolderIsMissingNotAnError) {
  TempFolder dir;
  for (const fs::path& file : {dir.path() / "absent.json", dir.path() / "no-folder/absent.json"}) {
    auto loaded = load(file);
    ASSERT_TRUE(loaded) << file;
    EXPECT_TRUE(std::holds_alternative<Missing>(*loaded)) << file;
  }
}

TEST(JsonStore, UndecodableFilesAreMovedAsideWithTheirBytes) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"name\": \"x\"}"},
      {"text after the value", "{\"name\": \"x\"} {}"},
      {"duplicate member", "{\"name\": \"x\", \"name\": \"y\"}"},
      {"syntax error", "{\"name\": "},
      {"not the record", "{\"other\": 1}"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const fs::path file = dir.path() / "history.json";
    write_file(file, c.bytes);
    const std::int64_t before = base::now_ms();
    auto loaded = load(file);
    ASSERT_TRUE(loaded) << c.name;
    ASSERT_TRUE(std::holds_alternative<Corrupt>(*loaded)) << c.name;
    const auto& corrupt = std::get<Corrupt>(*loaded);
    EXPECT_FALSE(corrupt.error.empty()) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name;
    EXPECT_EQ(read_file(corrupt.moved_to), c.bytes) << c.name;

    // history.corrupt-<ms>.json, beside the file, with the time of the move.
    const std::string name = corrupt.moved_to.filename().string();
    ASSERT_TRUE(name.starts_with("history.corrupt-") && name.ends_with(".json")) << name;
    const std::int64_t ms = std::stoll(name.substr(16, name.size() - 16 - 5));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, base::now_ms());
    EXPECT_EQ(corrupt.moved_to.parent_path(), dir.path());
  }
}

TEST(JsonStore, ErrorTextsCarryThePosition) {
  TempFolder dir;
  write_file(dir.path() / "a.json", "{\n  \"name\": \"x\",\n  \"name\": \"y\"\n}");
  auto loaded = load(dir.path() / "a.json");
  ASSERT_TRUE(loaded && std::holds_alternative<Corrupt>(*loaded));
  EXPECT_EQ(std::get<Corrupt>(*loaded).error, "duplicate member at line 3 column 8");
}

TEST(JsonStore, ASetAsideNeverReplacesAnEarlierCopy) {
  TempFolder dir;
  const fs::path file = dir.path() / "device.json";
  write_file(file, "first");
  auto first = detail::set_aside(file, 1700000000000);
  write_file(file, "second");
  auto second = detail::set_aside(file, 1700000000000);
  write_file(file, "third");
  auto third = detail::set_aside(file, 1700000000000);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "device.corrupt-1700000000000.json");
  EXPECT_EQ(second->filename(), "device.corrupt-1700000000000-2.json");
  EXPECT_EQ(third->filename(), "device.corrupt-1700000000000-3.json");
  EXPECT_EQ(read_file(*first), "first");
  EXPECT_EQ(read_file(*second), "second");
  EXPECT_EQ(read_file(*third), "third");
}

TEST(JsonStore, SetAsideAndTemporaryNames) {
  EXPECT_EQ(set_aside_path("/data/device.json", 0), fs::path("/data/device.corrupt-0.json"));
  EXPECT_EQ(set_aside_path("/data/settings.json", 42, 2), fs::path("/data/settings.corrupt-42-2.json"));
  EXPECT_EQ(temporary_path("/data/history.json"), fs::path("/data/history.json.tmp"));
}

TEST(JsonStore, AFileThatCannotBeReadIsAnIoErrorAndStaysPut) {
  TempFolder dir;
  fs::create_directory(dir.path() / "settings.json");
  auto loaded = load(dir.path() / "settings.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), base::AppError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json"));
}

TEST(JsonStore, ALeftoverTemporaryFileIsIgnoredAndReused) {
  TempFolder dir;
  const fs::path file = dir.path() / "history.json";
  write_file(temporary_path(file), "half a write");
  fs::permissions(temporary_path(file), fs::perms::all);
  auto missing = load(file);
  ASSERT_TRUE(missing && std::holds_alternative<Missing>(*missing));

  ASSERT_TRUE(save_json_file(file, {{"name", "x"}}));
  EXPECT_EQ(read_file(file), "{\n  \"name\": \"x\"\n}");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(JsonStore, FailedSavesKeepTheTarget) {
  TempFolder dir;
  auto no_parent = save_json_file("record.json", Json::object());
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text(), "internal error: path has no parent: record.json");

  // A string that is not UTF-8 cannot be written.
  const fs::path file = dir.path() / "settings.json";
  write_file(file, "old");
  auto bad_text = save_json_file(file, {{"logDir", "\xFF"}});
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().kind(), base::AppError::Kind::Json);
  EXPECT_EQ(read_file(file), "old");

  // A target that cannot be replaced.
  fs::create_directories(dir.path() / "occupied.json/inside");
  auto occupied = save_json_file(dir.path() / "occupied.json", Json::object());
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().kind(), base::AppError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(dir.path() / "occupied.json/inside"));
}

TEST(JsonStore, SavingAfterTheFolderWasDeletedCreatesItAgain) {
  TempFolder dir;
  const fs::path file = dir.path() / "data/profiles/work/history.json";
  ASSERT_TRUE(save_json_file(file, {{"name", "a"}}));
  fs::remove_all(dir.path() / "data");
  ASSERT_TRUE(save_json_file(file, {{"name", "b"}}));
  EXPECT_EQ(read_file(file), "{\n  \"name\": \"b\"\n}");
}

}  // namespace
}  // namespace ovindra::utils::json
