#include "secret_store/key_file.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file_descriptor.hpp"
#include "utils/logging/private_folder.hpp"

namespace ovindra::secret_store {

namespace {

base::AppError last_io_error() { return base::AppError::io(std::error_code(errno, std::generic_category())); }

using utils::FileDescriptor;

}  // namespace

std::filesystem::path key_file_path(const std::filesystem::path& data_folder, std::string_view name) {
  const std::filesystem::path folder = data_folder.lexically_normal();
  const std::string own = (folder.has_filename() ? folder : folder.parent_path()).filename().string();
  return folder.parent_path() / (own + "-keys") / (std::string(name) + ".key");
}

Result<std::optional<SecretKey>> read_key_file(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<SecretKey>();
    return unexpected(last_io_error());
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return unexpected(last_io_error());
  SecretKey key{};
  if (!S_ISREG(status.st_mode) || status.st_size != static_cast<off_t>(key.size()))
    return unexpected(base::AppError::platform("the key file is not a key: " + file.string()));
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return unexpected(n < 0 ? last_io_error() : base::AppError::platform("the key file is not a key: " + file.string()));
    }
    got += static_cast<std::size_t>(n);
  }
  return std::optional<SecretKey>(key);
}

Result<SecretKey> create_key_file(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  OVINDRA_TRY(utils::logging::create_private_folders(folder));
  // An older folder of ours may have been made with wider permissions.
  if (::chmod(folder.c_str(), 0700) != 0) return unexpected(last_io_error());
  const SecretKey key = random_key();

  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    if (errno != EEXIST) return unexpected(last_io_error());
    auto existing = OVINDRA_TRY(read_key_file(file));
    if (!existing) return unexpected(base::AppError::io(std::errc::no_such_file_or_directory));
    return *existing;
  }
  std::size_t written = 0;
  bool complete = true;
  while (complete && written < key.size()) {
    const ssize_t n = ::write(fd.get(), key.data() + written, key.size() - written);
    if (n < 0 && errno == EINTR) continue;
    complete = n > 0;
    if (complete) written += static_cast<std::size_t>(n);
  }
  complete = complete && ::fsync(fd.get()) == 0 && fd.close();
  if (!complete) {
    // A half-written key would stand in the way of every later attempt.
    const base::AppError error = last_io_error();
    ::unlink(file.c_str());
    return unexpected(error);
  }
  return key;
}

}  // namespace ovindra::secret_store
