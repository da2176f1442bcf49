#pragma once
// The process-wide log destination that init installs and every log call reads.

#include <memory>

#include "utils/logging/line_queue.hpp"
#include "utils/logging/target_filter.hpp"

namespace ovindra::utils::logging {

struct Destination {
  TargetFilter filter;
  std::shared_ptr<LineQueue> queue;
};

// False when one is installed already; it stays for the life of the process.
bool install(std::unique_ptr<Destination> destination);
// Nothing before logging started.
const Destination* installed();

}  // namespace ovindra::utils::logging
