#include "server/credentials/seal.hpp"

#include <openssl/evp.h>

#include <memory>

#include "base/random.hpp"

namespace ovindra::server::credentials {

namespace {

constexpr std::string_view kMagic = "ZSL1";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 4 + 1 + kNonceSize;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

std::optional<KeySource> sealed_with(std::string_view sealed) {
  if (sealed.size() < kHeaderSize + kTagSize || !sealed.starts_with(kMagic)) return std::nullopt;
  const char source = sealed[kMagic.size()];
  if (source == static_cast<char>(KeySource::secret_service)) return KeySource::secret_service;
  if (source == static_cast<char>(KeySource::key_file)) return KeySource::key_file;
  return std::nullopt;
}

Expected<std::string, std::string> seal(std::string_view plain, const secret_store::SecretKey& key,
                                        KeySource source, std::string_view label) {
  std::string out(kHeaderSize + plain.size() + kTagSize, '\0');
  out.replace(0, kMagic.size(), kMagic);
  out[kMagic.size()] = static_cast<char>(source);
  unsigned char* nonce = bytes(out) + kMagic.size() + 1;
  base::fill_random({nonce, kNonceSize});

  Context context(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool sealed =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(label), static_cast<int>(label.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), bytes(out) + kHeaderSize, &length, bytes(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), bytes(out) + kHeaderSize + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes(out) + kHeaderSize + plain.size()) == 1;
  if (!sealed) return unexpected(std::string("the login cannot be sealed"));
  return out;
}

Expected<std::string, std::string> unseal(std::string_view sealed, const secret_store::SecretKey& key,
                                          std::string_view label) {
  if (!sealed_with(sealed)) return unexpected(std::string("the file is no sealed login"));
  const unsigned char* nonce = bytes(sealed) + kMagic.size() + 1;
  const std::string_view body = sealed.substr(kHeaderSize, sealed.size() - kHeaderSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string out(body.size(), '\0');

  Context context(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool opened =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(label), static_cast<int>(label.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), bytes(out), &length, bytes(body), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) == 1 &&
      EVP_DecryptFinal_ex(context.get(), bytes(out) + length, &length) == 1;
  if (!opened) return unexpected(std::string("the key does not open it, or it was changed"));
  return out;
}

}  // namespace ovindra::server::credentials
