/*
 * Brings logging up in dependency order: the folder, then the writer that opens its file there,
 * then the destination that shares the writer's queue. Installing comes last, so no record arrives
 * before the writer has started.
 */
#include "utils/logging/init.hpp"

#include "utils/logging/destination.hpp"
#include "utils/logging/private_folder.hpp"
#include "utils/logging/writer.hpp"

namespace ovindra::utils::logging {

LogGuard::LogGuard(std::shared_ptr<Writer> writer, std::filesystem::path folder)
    : writer_(std::move(writer)), folder_(std::move(folder)) {}
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&&) noexcept = default;
LogGuard::~LogGuard() = default;

Result<LogGuard> init(const std::filesystem::path& folder) {
  OVINDRA_TRY(create_private_folders(folder));
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::shared_ptr<Writer> writer = OVINDRA_TRY(Writer::start(folder, now));
  auto destination = std::make_unique<Destination>(Destination{TargetFilter::from_environment(), writer->queue()});
  // When refused, the returned guard names the folder but holds no writer.
  if (!install(std::move(destination))) writer.reset();
  return LogGuard(std::move(writer), folder);
}

}  // namespace ovindra::utils::logging
