#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "login_file.hpp"
#include "support/keyring_session.hpp"

namespace ovindra::server::credentials {
namespace {

using testing::LoginFolder;
using testing::login;
using testing::permissions;
using testing::read_file;
using testing::write_file;

// Without a Secret Service the key lives in a file of its own.
class StoredLogin : public ::testing::Test {
 protected:
  void SetUp() override { testing::without_secret_service(folder_.root()); }

  std::vector<std::filesystem::path> set_aside_files() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.data_dir()))
      if (entry.path().filename().string().starts_with("server-credentials.corrupt-")) found.push_back(entry.path());
    return found;
  }

  LoginFolder folder_;
};

TEST_F(StoredLogin, StartsEmptyAndMakesPrivateFilesOnTheFirstPut) {
  auto store = folder_.store();
  auto empty = store->load();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, CredentialFile{});
  EXPECT_FALSE(std::filesystem::exists(folder_.data_dir()));

  ASSERT_TRUE(store->put("https://b.example", login(222222222, "refresh-b")));
  ASSERT_TRUE(store->put("https://a.example:3477", login(111111111, "refresh-a")));
  const auto key_file = secret_store::key_file_path(folder_.data_dir(), "server-credentials");
  EXPECT_EQ(key_file.parent_path(), folder_.data_dir().parent_path() / "app.zelvora.ovindra-keys");
  EXPECT_EQ(permissions(folder_.data_dir()), 0700u);
  EXPECT_EQ(permissions(folder_.file()), 0600u);
  EXPECT_EQ(permissions(key_file.parent_path()), 0700u);
  EXPECT_EQ(permissions(key_file), 0600u);

  // Compact, keys in ascending order, whatever order they came in.
  EXPECT_EQ(folder_.opened(folder_.file_key()),
            R"({"version":1,"servers":{"https://a.example:3477":{"deviceId":"device-111111111","remoteId":"111111111",)"
            R"("refreshToken":"refresh-a"},"https://b.example":{"deviceId":"device-222222222","remoteId":"222222222",)"
            R"("refreshToken":"refresh-b"}}})");
  auto again = folder_.store()->load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->servers.at("https://b.example"), login(222222222, "refresh-b"));

  for (const auto& file : folder_.all_files()) {
    const std::string bytes = read_file(file);
    EXPECT_EQ(bytes.find("refresh-a"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("device-111111111"), std::string::npos) << file;
  }
}

TEST_F(StoredLogin, SetsAsideWhatItCannotOpenOrRead) {
  struct Case {
    std::string what;
    std::function<void(const LoginFolder&)> spoil;
  };
  const std::vector<Case> cases = {
      {"a changed byte",
       [](const LoginFolder& f) {
         std::string bytes = read_file(f.file());
         bytes[bytes.size() / 2] ^= 0x40;
         write_file(f.file(), bytes);
       }},
      {"an empty file", [](const LoginFolder& f) { write_file(f.file(), ""); }},
      {"the login in the clear", [](const LoginFolder& f) { write_file(f.file(), R"({"version":1,"servers":{}})"); }},
      {"a lost key", [](const LoginFolder& f) {
         std::filesystem::remove(secret_store::key_file_path(f.data_dir(), "server-credentials"));
       }},
      {"a Remote ID with a leading zero",
       [](const LoginFolder& f) {
         f.write_sealed(R"({"version":1,"servers":{"https://a":{"deviceId":"d","remoteId":"012345678","refreshToken":"r"}}})");
       }},
      {"a missing key", [](const LoginFolder& f) { f.write_sealed(R"({"version":1})"); }},
      {"text after the value", [](const LoginFolder& f) { f.write_sealed(R"({"version":1,"servers":{}} x)"); }},
  };
  for (const auto& c : cases) {
    LoginFolder folder;
    testing::without_secret_service(folder.root());
    ASSERT_TRUE(folder.store()->put("https://a", login(123456789, "r")));
    c.spoil(folder);
    auto loaded = folder.store()->load();
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().text();
    EXPECT_TRUE(loaded->servers.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder.file())) << c.what;
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.data_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("server-credentials.corrupt-") && name.ends_with(".dat")) ++aside;
    }
    EXPECT_EQ(aside, 1) << c.what;
  }
}

TEST_F(StoredLogin, ReadsByItsRulesAndWritesBackWhatItKnows) {
  ASSERT_TRUE(folder_.store()->put("https://x", login(999999999, "r")));
  folder_.write_sealed(
      R"({"version":7,"extra":true,"servers":{"https://a":{"deviceId":"d","remoteId":"123-456-789","refreshToken":"r","x":1}}})");
  auto loaded = folder_.store()->load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->version, 7u);
  EXPECT_EQ(loaded->servers.at("https://a").remote_id.number(), 123456789u);
  ASSERT_TRUE(folder_.store()->put("https://b", login(222222222, "q")));
  const std::string plain = folder_.opened(folder_.file_key());
  EXPECT_TRUE(plain.starts_with(R"({"version":7,"servers":{"https://a":{"deviceId":"d","remoteId":"123456789","refreshToken":"r"},)"))
      << plain;
  EXPECT_EQ(plain.find("extra"), std::string::npos);
}

TEST_F(StoredLogin, RemovesOnlyWhatIsThereAndWritesNothingOtherwise) {
  auto store = folder_.store();
  ASSERT_TRUE(store->put("https://a", login(123456789, "r")));
  const std::string before = read_file(folder_.file());
  struct stat stamp_before {};
  ::stat(folder_.file().c_str(), &stamp_before);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(store->remove("https://other"));
  struct stat stamp_after {};
  ::stat(folder_.file().c_str(), &stamp_after);
  EXPECT_EQ(read_file(folder_.file()), before);
  EXPECT_EQ(stamp_after.st_mtim.tv_nsec, stamp_before.st_mtim.tv_nsec);

  ASSERT_TRUE(store->remove("https://a"));
  EXPECT_TRUE(store->load()->servers.empty());
}

TEST_F(StoredLogin, SetsAnUnreadableFileAsideBeforeAPutAndOverwritesALeftOverTemporaryFile) {
  auto store = folder_.store();
  ASSERT_TRUE(store->put("https://a", login(123456789, "r")));
  write_file(folder_.file(), "garbage");
  write_file(folder_.data_dir() / "server-credentials.dat.tmp", "left over");
  ASSERT_TRUE(store->put("https://b", login(222222222, "q")));
  auto loaded = store->load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->servers.size(), 1u);
  EXPECT_TRUE(loaded->servers.contains("https://b"));
  EXPECT_EQ(set_aside_files().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder_.data_dir() / "server-credentials.dat.tmp"));
}

TEST_F(StoredLogin, ReportsAFileItCannotReadAndLeavesItAlone) {
  std::filesystem::create_directories(folder_.file());
  auto loaded = folder_.store()->load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), base::AppError::Kind::Io);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.file()));
}

}  // namespace
}  // namespace ovindra::server::credentials
