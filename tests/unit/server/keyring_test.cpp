#include <gtest/gtest.h>

#include "login_file.hpp"
#include "secret_store/secret_service.hpp"
#include "support/keyring_session.hpp"

namespace ovindra::server::credentials {
namespace {

using testing::LoginFolder;
using testing::login;
using testing::read_file;

// One session bus with gnome-keyring for the whole program: libsecret keeps its first connection.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_ = std::make_unique<testing::KeyringSession>(home_.path()); }
  void TearDown() override { session_.reset(); }

 private:
  testing::TempFolder home_;
  std::unique_ptr<testing::KeyringSession> session_;
};
[[maybe_unused]] auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

secret_store::KeyName key_name(const LoginFolder& folder) {
  return {"app.zelvora.ovindra", folder.data_dir().lexically_normal().string()};
}

TEST(KeyringLogin, SealsWithTheKeyringsKeyAndKeepsNoKeyFile) {
  LoginFolder folder;
  ASSERT_TRUE(folder.store()->put("https://a", login(123456789, "refresh-secret")));
  EXPECT_FALSE(std::filesystem::exists(secret_store::key_file_path(folder.data_dir(), "server-credentials").parent_path()));
  auto key = secret_store::lookup_key(key_name(folder));
  ASSERT_TRUE(key && *key) << (key ? "no key" : key.error());
  EXPECT_NE(folder.opened(**key).find("refresh-secret"), std::string::npos);

  auto loaded = folder.store()->load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->servers.at("https://a"), login(123456789, "refresh-secret"));
  for (const auto& file : folder.all_files()) EXPECT_EQ(read_file(file).find("refresh-secret"), std::string::npos) << file;
}

TEST(KeyringLogin, GivesEachDataFolderItsOwnKey) {
  LoginFolder first, second;
  ASSERT_TRUE(first.store()->put("https://a", login(123456789, "r")));
  ASSERT_TRUE(second.store()->put("https://a", login(123456789, "r")));
  auto one = secret_store::lookup_key(key_name(first));
  auto two = secret_store::lookup_key(key_name(second));
  ASSERT_TRUE(one && *one && two && *two);
  EXPECT_NE(**one, **two);
}

TEST(KeyringLogin, SetsAsideAFileWhoseKeyTheKeyringNoLongerHolds) {
  LoginFolder folder;
  ASSERT_TRUE(folder.store()->put("https://a", login(123456789, "r")));
  ASSERT_TRUE(secret_store::store_key(key_name(folder), "replaced", secret_store::random_key()));
  auto loaded = folder.store()->load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_TRUE(loaded->servers.empty());
  EXPECT_FALSE(std::filesystem::exists(folder.file()));
}

}  // namespace
}  // namespace ovindra::server::credentials
