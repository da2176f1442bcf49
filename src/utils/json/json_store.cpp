/*
 * Saves small files through a temporary sibling that is renamed over the target as the last step,
 * and supplies the loading steps that load_json_file() chains: read the bytes, parse them
 * strictly, and rename the file to a free set-aside name when decoding fails. System calls report
 * their cause in errno, so each failure is turned into an error before another call can overwrite
 * it.
 */
#include "utils/json/json_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "utils/file_descriptor.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/logging/private_folder.hpp"

namespace ovindra::utils::json {

namespace fs = std::filesystem;

namespace {

base::AppError last_io_error() { return base::AppError::io(std::error_code(errno, std::generic_category())); }

using utils::FileDescriptor;

// write() may accept only part of the bytes, so each round drops what was taken: with 4096 of
// 10000 written, the next call starts at byte 4096. An interrupted call is repeated; after any
// other failure errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Renames without ever replacing an existing file; false with EEXIST when `to` is taken.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only EINVAL leads to the fallback, so EEXIST from the first attempt reaches set_aside()
  // unchanged.
  if (errno != EINVAL) return false;
  // A file system without RENAME_NOREPLACE: link() refuses an existing name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

// For "a/state.json" and ms 5, copy 1 gives "a/state.corrupt-5.json" and copy 2 gives
// "a/state.corrupt-5-2.json".
fs::path set_aside_path(const fs::path& file, std::int64_t ms, unsigned copy) {
  std::string name = file.stem().string() + ".corrupt-" + std::to_string(ms);
  if (copy > 1) name += "-" + std::to_string(copy);
  return file.parent_path() / (name + file.extension().string());
}

fs::path temporary_path(const fs::path& file) { return fs::path(file) += ".tmp"; }

namespace detail {

Result<std::optional<std::string>> read_whole_file(const fs::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a path that does not exist counts as absent. Other failures, such as denied access,
    // stay errors, so load_json_file() does not report them as Missing.
    if (errno == ENOENT) return std::optional<std::string>();
    return unexpected(last_io_error());
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_io_error());
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(bytes));
}

Decoded<Json> parse_document(std::string_view bytes) {
  // The JSON library would skip a byte-order mark; stored files never carry one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return unexpected(std::string("byte-order mark at line 1 column 1"));
  auto document = utils::json::read_strict(bytes);
  if (!document) return unexpected(std::move(document).error().message);
  return std::move(document).value();
}

Result<fs::path> set_aside(const fs::path& file, std::int64_t ms) {
  // An earlier copy set aside in the same millisecond (or with the clock before 1970) keeps its name.
  constexpr unsigned max_copies = 1000;
  for (unsigned copy = 1; copy <= max_copies; ++copy) {
    fs::path target = set_aside_path(file, ms, copy);
    if (rename_no_replace(file, target)) return target;
    // Only a taken name is worth trying the next number; any other cause would fail again.
    if (errno != EEXIST) return unexpected(last_io_error());
  }
  return unexpected(base::AppError::io(std::errc::file_exists));
}

}  // namespace detail

Result<void> save_file(const fs::path& file, std::string_view bytes) {
  const fs::path folder = file.parent_path();
  if (folder.empty()) return unexpected(base::AppError::internal("path has no parent: " + file.string()));
  OVINDRA_TRY(utils::logging::create_private_folders(folder));

  const fs::path temporary = temporary_path(file);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return unexpected(last_io_error());
  // A leftover temporary file may carry wider permissions from elsewhere.
  if (::fchmod(fd.get(), 0600) != 0) return unexpected(last_io_error());
  if (!write_all(fd.get(), bytes)) return unexpected(last_io_error());
  // The content is flushed before the rename, or the final name could point at incomplete data
  // after a power loss. A failure at any step up to here leaves the existing file as it was.
  if (::fsync(fd.get()) != 0) return unexpected(last_io_error());
  if (!fd.close()) return unexpected(last_io_error());
  if (::rename(temporary.c_str(), file.c_str()) != 0) return unexpected(last_io_error());
  return {};
}

Result<void> save_json_file(const fs::path& file, const Json& value) {
  std::string text;
  try {
    // dump() throws when a string is not valid UTF-8. The text is complete before save_file()
    // touches the disk.
    text = value.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return unexpected(base::AppError::json(error.what()));
  }
  return save_file(file, text);
}

}  // namespace ovindra::utils::json
