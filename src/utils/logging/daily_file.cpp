#include "utils/logging/daily_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/common.h>

#include "utils/logging/private_folder.hpp"

namespace ovindra::utils::logging {

namespace {

spdlog::file_event_handlers private_files(std::filesystem::path folder) {
  spdlog::file_event_handlers handlers;
  // The folder may have been deleted since the last file was opened; spdlog itself would
  // create both with the umask's permissions.
  handlers.before_open = [folder = std::move(folder)](const spdlog::filename_t& name) {
    (void)create_private_folders(folder);
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor >= 0) ::close(descriptor);
  };
  return handlers;
}

}  // namespace

std::string daily_file_name(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  return fmt::format("ovindra.{:04}-{:02}-{:02}.log", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

DailyFile::DailyFile(std::filesystem::path folder) : folder_(folder), file_(private_files(std::move(folder))) {}

Result<std::unique_ptr<DailyFile>> DailyFile::open(std::filesystem::path folder, RecordTime now) {
  std::unique_ptr<DailyFile> file(new DailyFile(std::move(folder)));
  try {
    file->open_day(std::chrono::floor<std::chrono::days>(now));
  } catch (const spdlog::spdlog_ex& error) {
    return unexpected(base::AppError::internal(std::string("cannot open log file: ") + error.what()));
  }
  return file;
}

void DailyFile::open_day(std::chrono::sys_days day) {
  open_ = false;
  day_ = day;
  file_.open((folder_ / daily_file_name(day)).native());
  open_ = true;
}

void DailyFile::write(RecordTime time, std::string_view line) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  // Clocks step back now and then; a file is never reopened for an earlier day.
  if (day > day_ || (!open_ && time >= retry_after_)) {
    flush();
    try {
      open_day(std::max(day, day_));
    } catch (const spdlog::spdlog_ex&) {
      retry_after_ = time + std::chrono::seconds(1);
    }
  }
  if (open_) buffered_.append(line.data(), line.data() + line.size());
}

void DailyFile::flush() {
  if (!open_) {
    buffered_.clear();
    return;
  }
  try {
    file_.write(buffered_);
    file_.flush();
  } catch (const spdlog::spdlog_ex&) {
    // A full disk loses these lines; the file stays open for the next ones.
  }
  buffered_.clear();
}

}  // namespace ovindra::utils::logging
