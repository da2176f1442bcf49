#include "utils/short_slices.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace ovindra::utils {
namespace {

// struct sched_attr of sched_setattr(2); glibc 2.36 has no wrapper.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;  // for normal threads: the slice asked for, in nanoseconds
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

// Well under a frame interval, and above the kernel's lower bound of 0.1 ms.
constexpr std::uint64_t kSliceNs = 500'000;

}  // namespace

void run_in_short_slices() {
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = getpriority(PRIO_PROCESS, 0);
  attr.sched_runtime = kSliceNs;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace ovindra::utils
