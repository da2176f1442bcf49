#pragma once
// A data folder with a credential store in it, and ways to look inside the sealed file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "secret_store/key_file.hpp"
#include "server/credentials/credential_store.hpp"
#include "server/credentials/seal.hpp"
#include "support/temp_folder.hpp"

namespace ovindra::testing {

class LoginFolder {
 public:
  LoginFolder() : data_dir_(root_.path() / "data" / "app.zelvora.ovindra") {}

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path file() const { return data_dir_ / "server-credentials.dat"; }

  // A store as a new process of the program makes it.
  std::shared_ptr<server::credentials::CredentialStore> store() const {
    return std::make_shared<server::credentials::CredentialStore>(
        file(), std::make_shared<server::credentials::LoginKeys>(data_dir_),
        server::credentials::default_seal_label());
  }

  // The key file's key; the file must exist.
  secret_store::SecretKey file_key() const {
    auto key = secret_store::read_key_file(secret_store::key_file_path(data_dir_, "server-credentials"));
    EXPECT_TRUE(key && *key);
    return key && *key ? **key : secret_store::SecretKey{};
  }

  // Writes `plain` sealed as the program seals it with the key file's key.
  void write_sealed(const std::string& plain) const {
    auto sealed = server::credentials::seal(plain, file_key(), server::credentials::KeySource::key_file,
                                            server::credentials::default_seal_label());
    ASSERT_TRUE(sealed);
    write_file(file(), *sealed);
  }

  std::string opened(const secret_store::SecretKey& key) const {
    auto plain = server::credentials::unseal(read_file(file()), key, server::credentials::default_seal_label());
    EXPECT_TRUE(plain) << plain.error();
    return plain ? *plain : std::string();
  }

  // Every file below the root, the key folder beside the data folder included.
  std::vector<std::filesystem::path> all_files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }

 private:
  TempFolder root_;
  std::filesystem::path data_dir_;
};

inline server::credentials::Credentials login(std::uint32_t remote_id, std::string token) {
  return {"device-" + std::to_string(remote_id), *device::RemoteId::from_number(remote_id), std::move(token)};
}

}  // namespace ovindra::testing
