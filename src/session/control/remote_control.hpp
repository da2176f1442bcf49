#pragma once
// The viewer's control of this computer during one host session: the permission the person at
// the host gave, the messages of the input channel turned into injected input while control is
// allowed and the screen is shared, the release of whatever is still held when control ends,
// and the notice to the viewer when the display refused input. Used from the session's task
// only; the injector thread is reached through its batch channel and refusal flag.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "input/display_rect.hpp"
#include "input/input_event.hpp"
#include "input/input_tracker.hpp"
#include "input/refusal_throttle.hpp"
#include "session/control/injector.hpp"
#include "session/control/viewer_message.hpp"

namespace ovindra::session::control {

class RemoteControl {
 public:
  using Clock = std::chrono::steady_clock;
  using InjectorStart = std::function<Result<InjectorHandle>()>;

  // Starts no thread: the injector starts with the first batch to apply.
  explicit RemoteControl(bool allowed, InjectorStart start = start_injector);
  // Discarding it at the end of the session releases what is still held, logs the summary of
  // the session's input and lets the injector apply what is queued and end.
  ~RemoteControl();
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  // Handles one message of the input channel; returns the viewer's hello when it was one.
  // `pipeline_runs`: whether the screen is being shared yet.
  std::optional<HelloMessage> handle_message(std::string_view bytes, bool pipeline_runs, Clock::time_point now);

  // True when the viewer is to be told now that input was refused (at most once per ten
  // seconds). Call after every message of the channel.
  bool take_refusal_notice(Clock::time_point now);

  // True when the permission changed; withdrawing it releases what the viewer holds.
  bool set_allowed(bool allowed);
  bool allowed() const { return allowed_; }

  // The shared display's rectangle, onto which pointer positions are mapped.
  void set_target(input::DisplayRect target) { tracker_.set_target(target); }

  // Releases every key and button the viewer holds; `reason` goes to the log.
  void release_held(std::string_view reason);

  // Hands a batch to the injector, starting it when needed.
  void submit(input::InputBatch batch);

  std::uint64_t applied() const { return applied_; }
  std::uint64_t refused() const { return refused_; }

 private:
  void finish_remote_input();

  InjectorStart start_;
  std::optional<InjectorHandle> injector_;
  input::InputTracker tracker_;
  input::RefusalThrottle refusal_notices_;
  std::uint64_t applied_ = 0;
  std::uint64_t refused_ = 0;
  bool allowed_;
  bool key_warned_ = false;
  bool rate_warned_ = false;
};

}  // namespace ovindra::session::control
