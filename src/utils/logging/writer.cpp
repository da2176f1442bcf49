#include "utils/logging/writer.hpp"

#include <vector>

namespace ovindra::utils::logging {

Result<std::unique_ptr<Writer>> Writer::start(const std::filesystem::path& folder, RecordTime now,
                                              std::size_t capacity) {
  auto file = OVINDRA_TRY(DailyFile::open(folder, now));
  return std::unique_ptr<Writer>(new Writer(std::move(file), capacity));
}

Writer::Writer(std::unique_ptr<DailyFile> file, std::size_t capacity)
    : queue_(std::make_shared<LineQueue>(capacity)), file_(std::move(file)), worker_([this] { run(); }) {}

Writer::~Writer() {
  queue_->close();
  worker_.join();
}

void Writer::run() {
  std::vector<QueuedLine> batch;
  while (queue_->take(batch)) {
    for (const QueuedLine& line : batch) file_->write(line.time, line.text);
    file_->flush();
    queue_->mark_written();
  }
}

}  // namespace ovindra::utils::logging
