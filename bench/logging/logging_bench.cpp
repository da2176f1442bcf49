// Cost of one log call on the calling thread while the writer runs: median and 95th
// percentile of single calls, for a written record and for one the filter drops.
//
//   build/bench/logging/bench_logging [calls]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "utils/logging/init.hpp"
#include "utils/logging/log.hpp"

namespace logging = ovindra::utils::logging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "ovindra_lib::session::host";

struct Figures {
  double median_ns;
  double p95_ns;
};

template <class Call>
Figures measure(int calls, Call call, std::chrono::milliseconds pause = {}) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  for (int index = 0; index < calls; ++index) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto start = Clock::now();
    call(index);
    const auto end = Clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

void print(const char* what, Figures figures) {
  std::printf("%-34s median %7.0f ns   p95 %7.0f ns\n", what, figures.median_ns, figures.p95_ns);
}

}  // namespace

int main(int argc, char** argv) {
  // Stays below the queue's 128,000 lines, so that no call meets a full queue.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 100'000;
  ::unsetenv("OVINDRA_LOG");
  std::string folder = (std::filesystem::temp_directory_path() / "zelvora-bench-logging-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;

  {
    auto guard = logging::init(folder);
    if (!guard) {
      std::fprintf(stderr, "%s\n", guard.error().text().c_str());
      return 1;
    }
    const auto written = [](int index) {
      logging::info(kTarget, "sent a video frame", {{"remote_id", "123 456 789"}, {"frame", index}, {"key", false}});
    };
    const auto filtered = [](int index) { logging::trace(kTarget, "sent a video frame", {{"frame", index}}); };

    measure(10'000, written);  // warm-up: page faults, the thread-local buffer
    logging::flush();
    const Figures timer = measure(calls, [](int) {});
    const Figures write = measure(calls, written);
    const Figures skip = measure(calls, filtered);
    // After a quiet spell caches are cold; the filtered call shows how much of the cost that is.
    const Figures wake = measure(100, written, std::chrono::milliseconds(30));
    const Figures quiet_skip = measure(100, filtered, std::chrono::milliseconds(30));
    logging::flush();

    std::printf("%d calls each, writer running\n", calls);
    print("written record (3 fields)", write);
    print("record dropped by the filter", skip);
    print("written, after 30 ms of quiet", wake);
    print("filtered, after 30 ms of quiet", quiet_skip);
    print("timer alone", timer);
    std::printf("goal: written record well under 2000 ns (median %.2f of the goal)\n", write.median_ns / 2000.0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
