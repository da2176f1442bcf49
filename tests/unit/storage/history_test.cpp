#include "storage/history/store.hpp"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include "support/started_log.hpp"

namespace ovindra::storage::history {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

boost::uuids::uuid id_of(unsigned n) {
  boost::uuids::uuid id{};
  id.data[12] = static_cast<std::uint8_t>(n >> 24);
  id.data[13] = static_cast<std::uint8_t>(n >> 16);
  id.data[14] = static_cast<std::uint8_t>(n >> 8);
  id.data[15] = static_cast<std::uint8_t>(n);
  return id;
}

HistoryEntry entry(unsigned n) {
  return {.id = id_of(n),
          .remote_id = *device::RemoteId::from_number(123456789),
          .remote_name = "PC " + std::to_string(n),
          .direction = HistoryDirection::Incoming,
          .started_at_ms = 1000 + n,
          .ended_at_ms = 2000 + n,
          .outcome = HistoryOutcome::Completed,
          .error = std::nullopt};
}

HistoryStore load_ok(const fs::path& file) {
  auto store = HistoryStore::load(file);
  EXPECT_TRUE(store) << store.error().text();
  return std::move(store).value();
}

TEST(HistoryStore, WritesTheFileExactlyLikeThis) {
  TempFolder dir;
  const fs::path file = dir.path() / "history.json";
  auto store = load_ok(file);
  ASSERT_TRUE(store.clear());
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1,\n  \"entries\": []\n}");

  HistoryEntry failed = entry(1);
  failed.id = *parse_entry_id("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  failed.remote_name.reset();
  failed.direction = HistoryDirection::Outgoing;
  failed.outcome = HistoryOutcome::Failed;
  failed.error = "peer gone";
  ASSERT_TRUE(store.add(failed));
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"version\": 1,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
            "      \"remoteId\": \"123456789\",\n"
            "      \"remoteName\": null,\n"
            "      \"direction\": \"outgoing\",\n"
            "      \"startedAtMs\": 1001,\n"
            "      \"endedAtMs\": 2001,\n"
            "      \"outcome\": \"failed\",\n"
            "      \"error\": \"peer gone\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(load_ok(file).newest_first(), std::vector<HistoryEntry>{failed});
}

TEST(HistoryStore, KeepsTheNewest500WhenAdding) {
  TempFolder dir;
  const fs::path file = dir.path() / "history.json";
  auto store = load_ok(file);
  for (unsigned n = 1; n <= 501; ++n) ASSERT_TRUE(store.add(entry(n)));

  const auto listed = store.newest_first();
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed.front(), entry(501));
  EXPECT_EQ(listed.back(), entry(2));
  EXPECT_EQ(load_ok(file).newest_first(), listed);
}

TEST(HistoryStore, LoadsMoreThan500AndTrimsOnTheNextAdd) {
  TempFolder dir;
  const fs::path file = dir.path() / "history.json";
  std::vector<HistoryEntry> many;
  for (unsigned n = 1; n <= 600; ++n) many.push_back(entry(n));
  ASSERT_TRUE(utils::json::save_json_file(file, file_to_json(many)));

  auto store = load_ok(file);
  EXPECT_EQ(store.newest_first().size(), 600u);
  ASSERT_TRUE(store.add(entry(601)));
  const auto listed = load_ok(file).newest_first();
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed.front(), entry(601));
  EXPECT_EQ(listed.back(), entry(102));
}

TEST(HistoryStore, ReadsEntriesLeniently) {
  TempFolder dir;
  const fs::path file = dir.path() / "history.json";
  write_file(file, R"({"version": 3, "future": true, "entries": [
    {"id": "{00000000-0000-0000-0000-000000000001}", "remoteId": "123 456 789", "direction": "incoming",
     "startedAtMs": 1001, "endedAtMs": 2001, "outcome": "completed", "remoteName": "PC 1", "extra": 1},
    {"id": "URN:UUID:00000000-0000-0000-0000-000000000002", "remoteId": "123456789", "direction": "incoming",
     "startedAtMs": 1002, "endedAtMs": 2002, "outcome": "completed", "remoteName": "PC 2", "error": null},
    {"id": "000000000000000000000000000000aB", "remoteId": "123456789", "direction": "incoming",
     "startedAtMs": -5, "endedAtMs": 2003, "outcome": "cancelled"}]})");
  auto store = load_ok(file);
  const HistoryEntry third{.id = id_of(0xAB),
                           .remote_id = *device::RemoteId::from_number(123456789),
                           .direction = HistoryDirection::Incoming,
                           .started_at_ms = -5,
                           .ended_at_ms = 2003,
                           .outcome = HistoryOutcome::Cancelled};
  EXPECT_EQ(store.newest_first(), (std::vector<HistoryEntry>{third, entry(2), entry(1)}));
}

TEST(HistoryStore, AnUndecodableFileStartsAnEmptyHistory) {
  const std::string valid_entry =
      R"({"id": "00000000-0000-0000-0000-000000000001", "remoteId": "123456789", "direction": "incoming",
          "startedAtMs": 1, "endedAtMs": 2, "outcome": "completed"})";
  const std::string files[] = {
      R"({"version": 1, "entries": [)" + valid_entry + R"(, {"id": "00000000-0000-0000-0000-000000000002",
          "remoteId": "123456789", "direction": "sideways", "startedAtMs": 1, "endedAtMs": 2, "outcome": "completed"}]})",
      R"({"version": 1, "entries": [{"id": "00000000-0000-0000-0000-000000000002", "remoteId": 123456789,
          "direction": "incoming", "startedAtMs": 1, "endedAtMs": 2, "outcome": "completed"}]})",
      R"({"version": 1, "entries": [{"id": "not-a-uuid", "remoteId": "123456789",
          "direction": "incoming", "startedAtMs": 1, "endedAtMs": 2, "outcome": "completed"}]})",
      R"({"version": 1, "entries": [{"remoteId": "123456789", "direction": "incoming", "startedAtMs": 1,
          "endedAtMs": 2, "outcome": "completed"}]})",
      R"({"entries": []})",
      R"({"version": 1})",
      R"({"version": 1, "entries": {}})",
  };
  testing::started_log_folder();
  for (const auto& bytes : files) {
    TempFolder dir;
    const fs::path file = dir.path() / "history.json";
    write_file(file, bytes);
    auto store = load_ok(file);
    EXPECT_TRUE(store.newest_first().empty()) << bytes;
    EXPECT_FALSE(fs::exists(file)) << bytes;
    const std::string log = testing::log_text();
    const auto line = log.find(" WARN ovindra_lib::storage::history: history file was corrupted (");
    ASSERT_NE(line, std::string::npos) << bytes;
    EXPECT_NE(log.find("); moved to " + dir.path().string() + "/history.corrupt-", line), std::string::npos) << bytes;
  }
}

TEST(HistoryStore, RemovesEveryEntryWithTheIdOrSaysItIsNotThere) {
  TempFolder dir;
  const fs::path file = dir.path() / "history.json";
  auto store = load_ok(file);
  ASSERT_TRUE(store.add(entry(1)));
  ASSERT_TRUE(store.add(entry(2)));
  ASSERT_TRUE(store.add(entry(1)));

  ASSERT_TRUE(store.remove(id_of(1)));
  EXPECT_EQ(load_ok(file).newest_first(), std::vector<HistoryEntry>{entry(2)});

  const std::string before = read_file(file);
  auto absent = store.remove(id_of(9));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind(), base::AppError::Kind::Validation);
  EXPECT_EQ(absent.error().key(), std::nullopt);
  EXPECT_EQ(absent.error().text(), "History entry not found");
  EXPECT_EQ(read_file(file), before);
}

TEST(HistoryStore, AFailedSaveKeepsTheChangeInMemory) {
  TempFolder dir;
  auto store = load_ok(dir.path() / "blocked/history.json");
  write_file(dir.path() / "blocked", "a file where the folder should be");
  auto added = store.add(entry(1));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind(), base::AppError::Kind::Io);
  EXPECT_EQ(store.newest_first(), std::vector<HistoryEntry>{entry(1)});
}

TEST(HistoryEntryId, AcceptsTheFourUsualForms) {
  const auto expected = *parse_entry_id("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  for (const char* text : {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6f9619ff8b86d011b42d00c04fc964ff",
                           "{6f9619ff-8b86-d011-b42d-00c04fc964ff}", "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff"}) {
    EXPECT_EQ(parse_entry_id(text), expected) << text;
  }
  for (const char* text : {"", "6f9619ff-8b86-d011-b42d-00c04fc964f", "6f9619ff-8b86-d011-b42d-00c04fc964fg",
                           "6f9619ff8-b86-d011-b42d-00c04fc964ff", "{6f9619ff8b86d011b42d00c04fc964ff}",
                           "(6f9619ff-8b86-d011-b42d-00c04fc964ff)"}) {
    EXPECT_EQ(parse_entry_id(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace ovindra::storage::history
