#include "device/identity.hpp"

#include <gtest/gtest.h>

#include "support/started_log.hpp"

namespace ovindra::device {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

RemoteId id(std::uint32_t number) { return *RemoteId::from_number(number); }

std::string file_text(const DeviceIdentity& identity, std::string_view source) {
  return "{\n  \"version\": " + std::to_string(identity.version) + ",\n  \"remoteId\": \"" + identity.remote_id.plain() +
         "\",\n  \"createdAtMs\": " + std::to_string(identity.created_at_ms) + ",\n  \"source\": \"" +
         std::string(source) + "\"\n}";
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(DeviceIdentity, TheFirstStartDrawsAndSavesALocalId) {
  testing::started_log_folder();
  TempFolder dir;
  const fs::path file = dir.path() / "data/device.json";
  const std::int64_t before = base::now_ms();
  auto identity = identity::load_or_create(file);
  ASSERT_TRUE(identity) << identity.error().text();
  EXPECT_EQ(identity->version, 1u);
  EXPECT_EQ(identity->source, RemoteIdSource::Local);
  EXPECT_GE(identity->created_at_ms, before);
  EXPECT_LE(identity->created_at_ms, base::now_ms());
  EXPECT_EQ(read_file(file), file_text(*identity, "local"));
  EXPECT_NE(testing::log_text().find(" INFO ovindra_lib::device::identity: generated new Remote ID " +
                                     remote_id::format(identity->remote_id) + "\n"),
            std::string::npos);

  auto again = identity::load_or_create(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *identity);
}

TEST(DeviceIdentity, ReadsStoredFilesAsTheyAre) {
  const struct {
    const char* bytes;
    DeviceIdentity expected;
  } cases[] = {
      {R"({"version": 1, "remoteId": "123456789", "createdAtMs": 1700000000000})",
       {1, id(123456789), 1700000000000, RemoteIdSource::Local}},
      {R"({"version": 7, "remoteId": "123 456 789", "createdAtMs": -1, "source": "server", "extra": {}})",
       {7, id(123456789), -1, RemoteIdSource::Server}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    write_file(dir.path() / "device.json", c.bytes);
    auto identity = identity::load_or_create(dir.path() / "device.json");
    ASSERT_TRUE(identity) << c.bytes;
    EXPECT_EQ(*identity, c.expected) << c.bytes;
    EXPECT_EQ(read_file(dir.path() / "device.json"), c.bytes) << "not rewritten";
  }
}

TEST(DeviceIdentity, AnUndecodableFileIsKeptAsideAndANewIdDrawn) {
  testing::started_log_folder();
  for (const char* bytes : {
           R"({"version": 1, "remoteId": 123456789, "createdAtMs": 1})",
           R"({"version": 1, "remoteId": "012345678", "createdAtMs": 1})",
           R"({"version": 1, "remoteId": "123456789", "createdAtMs": 1, "source": "Server"})",
           R"({"version": 1, "remoteId": "123456789", "remoteId": "123456789", "createdAtMs": 1})",
           R"({"remoteId": "123456789", "createdAtMs": 1})",
           R"({"version": 1, "remoteId": "123456789"})",
           R"({"version": 1, "remoteId": "123456789", "createdAtMs": 1.5})",
       }) {
    TempFolder dir;
    const fs::path file = dir.path() / "device.json";
    write_file(file, bytes);
    auto identity = identity::load_or_create(file);
    ASSERT_TRUE(identity) << bytes;
    EXPECT_EQ(identity->source, RemoteIdSource::Local) << bytes;
    EXPECT_EQ(read_file(file), file_text(*identity, "local")) << bytes;
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(dir.path()))
      if (item.path().filename().string().starts_with("device.corrupt-")) aside.push_back(item.path());
    ASSERT_EQ(aside.size(), 1u) << bytes;
    EXPECT_EQ(read_file(aside[0]), bytes);
    EXPECT_NE(testing::log_text().find("ERROR ovindra_lib::device::identity: device identity was corrupted ("),
              std::string::npos);
    EXPECT_NE(testing::log_text().find("); old file kept at " + aside[0].string() + "; new Remote ID " +
                                       remote_id::format(identity->remote_id) + "\n"),
              std::string::npos);
  }
}

TEST(DeviceIdentity, AnUnreadableFileFailsTheLoad) {
  TempFolder dir;
  fs::create_directory(dir.path() / "device.json");
  auto identity = identity::load_or_create(dir.path() / "device.json");
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().kind(), base::AppError::Kind::Io);
}

TEST(DeviceIdentity, AdoptingTheServersId) {
  testing::started_log_folder();
  TempFolder dir;
  const fs::path file = dir.path() / "device.json";
  DeviceIdentity identity{7, id(111111111), 1700000000000, RemoteIdSource::Local};

  // Same number, but still local: the source changes and is saved.
  auto changed = identity::adopt_server_id(identity, file, id(111111111));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(read_file(file), file_text(identity, "server"));

  // Already the server's: nothing is written.
  fs::remove(file);
  auto unchanged = identity::adopt_server_id(identity, file, id(111111111));
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(*unchanged);
  EXPECT_FALSE(fs::exists(file));
  // One line, from the first adoption only.
  EXPECT_EQ(occurrences(testing::log_text(), "the server old=111 111 111 new=111 111 111\n"), 1u);

  auto replaced = identity::adopt_server_id(identity, file, id(222222222));
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_NE(testing::log_text().find(" INFO ovindra_lib::device::identity: now using the Remote ID assigned by the "
                                     "server old=111 111 111 new=222 222 222\n"),
            std::string::npos);
  EXPECT_EQ(identity, (DeviceIdentity{7, id(222222222), 1700000000000, RemoteIdSource::Server}));
  EXPECT_EQ(read_file(file), file_text(identity, "server"));
}

TEST(DeviceIdentity, AFailedAdoptionSaveKeepsTheNewIdInMemory) {
  TempFolder dir;
  write_file(dir.path() / "blocked", "a file where the folder should be");
  DeviceIdentity identity{1, id(111111111), 5, RemoteIdSource::Local};
  auto adopted = identity::adopt_server_id(identity, dir.path() / "blocked/device.json", id(333333333));
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().kind(), base::AppError::Kind::Io);
  EXPECT_EQ(identity, (DeviceIdentity{1, id(333333333), 5, RemoteIdSource::Server}));
}

}  // namespace
}  // namespace ovindra::device
