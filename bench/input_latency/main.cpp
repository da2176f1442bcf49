// How long a viewer's pointer move takes from its decoded message to its XTest request leaving
// for the X server: building the batch, the hand-over to the injector thread, the request and
// the flush. The reference is the XTest request and flush alone, made on the calling thread.
// Runs against an Xvfb of its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "input/batch_channel.hpp"
#include "input/build_input_events.hpp"
#include "input/x11/xtest_injector.hpp"
#include "session/control/viewer_message.hpp"
#include "support/x_server.hpp"

namespace {

using namespace ovindra;
using Clock = std::chrono::steady_clock;
constexpr int kMoves = 10000;

struct Figures {
  double median_us;
  double p95_us;
};

Figures figures(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  return {us(samples[samples.size() / 2]), us(samples[samples.size() * 95 / 100])};
}

// The move of sample i, decoded as the session would receive it; positions vary so that every
// request really moves the pointer.
input::ViewerInput decoded_move(int i) {
  const std::string text = R"({"t":"move","x":)" + std::to_string((i % 997) / 997.0) + R"(,"y":0.5})";
  return std::get<input::ViewerInput>(session::control::ViewerMessage::decode(text)->content);
}

// Through the tracker and the injector thread's channel, one move at a time.
std::vector<Clock::duration> through_the_injector(const std::string& display) {
  std::vector<input::ViewerInput> moves;
  for (int i = 0; i < kMoves; ++i) moves.push_back(decoded_move(i));
  std::vector<Clock::time_point> started(kMoves), flushed(kMoves);

  auto [sender, receiver] = input::make_batch_channel();
  std::mutex mutex;
  std::condition_variable applied;
  int done = -1;
  // The injector thread's loop, with the moment of the flush taken down.
  std::thread injector_thread([&, receiver = std::move(receiver)]() mutable {
    input::x11::XTestInjector injector(display);
    (void)injector.apply({});  // connects outside the samples
    for (int i = 0; auto batch = receiver.receive(); ++i) {
      const auto pending = injector.send(*batch);
      flushed[i] = Clock::now();
      if (injector.confirm(pending).refused()) std::fprintf(stderr, "batch %d refused\n", i);
      std::lock_guard lock(mutex);
      done = i;
      applied.notify_one();
    }
  });

  input::InputTracker tracker;
  tracker.set_target({0, 0, 1920, 1080});
  const auto t0 = Clock::now();
  for (int i = 0; i < kMoves; ++i) {
    started[i] = Clock::now();
    // Spaced as the rate limit allows.
    auto built = input::build_input_events(tracker, moves[i], t0 + i * std::chrono::milliseconds(2));
    (void)sender.send(std::move(built.batch));
    std::unique_lock lock(mutex);
    applied.wait(lock, [&] { return done == i; });
  }
  { [[maybe_unused]] auto closing = std::move(sender); }
  injector_thread.join();

  std::vector<Clock::duration> samples(kMoves);
  for (int i = 0; i < kMoves; ++i) samples[i] = flushed[i] - started[i];
  return samples;
}

// The request and its flush alone, on this thread.
std::vector<Clock::duration> xtest_alone(const std::string& display) {
  input::x11::XTestInjector injector(display);
  (void)injector.apply({});  // connects outside the samples
  std::vector<Clock::duration> samples(kMoves);
  for (int i = 0; i < kMoves; ++i) {
    const input::InputBatch batch{input::MoveEvent{(i % 997) * 1919 / 996, 540}};
    const auto start = Clock::now();
    const auto pending = injector.send(batch);
    samples[i] = Clock::now() - start;
    (void)injector.confirm(pending);
  }
  return samples;
}

}  // namespace

int main() {
  const auto server = test::XServer::xvfb(1920, 1080);
  const Figures ours = figures(through_the_injector(server.display()));
  const Figures reference = figures(xtest_alone(server.display()));
  std::printf("decoded move -> XTest request flushed, %d moves\n", kMoves);
  std::printf("  through the injector thread: median %.1f us, p95 %.1f us\n", ours.median_us, ours.p95_us);
  std::printf("  XTest request and flush alone: median %.1f us, p95 %.1f us\n", reference.median_us,
              reference.p95_us);
  std::printf("  ratio: median %.2f, p95 %.2f\n", ours.median_us / reference.median_us,
              ours.p95_us / reference.p95_us);
  return 0;
}
