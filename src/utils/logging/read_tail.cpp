#include "utils/logging/read_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/text/utf8.hpp"

namespace ovindra::utils::logging {

namespace {

base::AppError system_error() { return base::AppError::io(std::error_code(errno, std::generic_category())); }

bool is_log_file_name(std::string_view name) {
  return name.size() >= 8 && name.starts_with("ovindra.") && name.ends_with(".log");
}

// The plain file with the greatest log-file name; nothing when there is none.
Result<std::optional<std::filesystem::path>> newest_log_file(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  std::optional<std::filesystem::path> newest;
  std::string newest_name;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = text::to_valid_utf8(entries->path().filename().native());
    if (!is_log_file_name(name) || (newest && name <= newest_name)) continue;
    std::error_code status_error;
    if (entries->symlink_status(status_error).type() != std::filesystem::file_type::regular) continue;
    newest = entries->path();
    newest_name = name;
  }
  if (error == std::errc::no_such_file_or_directory) return std::optional<std::filesystem::path>();
  if (error) return unexpected(base::AppError::io(error));
  return newest;
}

// The last `byte_limit` bytes of the file as it was when opened; `cut` tells whether
// earlier bytes were left out.
Result<std::string> read_from(const std::filesystem::path& path, std::size_t byte_limit, bool& cut) {
  // The writer keeps appending meanwhile; a plain read-only descriptor does not disturb it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return unexpected(system_error());
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};

  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return unexpected(system_error());
  const auto size = static_cast<std::size_t>(info.st_size);
  cut = size > byte_limit;
  const std::size_t offset = cut ? size - byte_limit : 0;

  std::string bytes(size - offset, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::pread(descriptor, bytes.data() + filled, bytes.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unexpected(system_error());
    if (got == 0) break;  // shortened meanwhile
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

nlohmann::ordered_json LogTail::to_json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["file"] = file ? nlohmann::ordered_json(*file) : nlohmann::ordered_json(nullptr);
  object["lines"] = lines;
  object["truncated"] = truncated;
  return object;
}

Result<LogTail> read_tail(const std::filesystem::path& folder, std::size_t byte_limit, std::size_t line_limit) {
  const auto path = OVINDRA_TRY(newest_log_file(folder));
  if (!path) return LogTail{};

  bool cut = false;
  const std::string bytes = OVINDRA_TRY(read_from(*path, byte_limit, cut));
  LogTail tail;
  tail.lines = split_lines(text::to_valid_utf8(bytes));
  if (cut && !tail.lines.empty()) {
    tail.lines.erase(tail.lines.begin());  // it may have started before the cut
    tail.truncated = true;
  }
  if (tail.lines.size() > line_limit) {
    tail.lines.erase(tail.lines.begin(), tail.lines.end() - static_cast<std::ptrdiff_t>(line_limit));
    tail.truncated = true;
  }
  if (text::is_valid_utf8(path->native())) tail.file = path->native();
  return tail;
}

}  // namespace ovindra::utils::logging
