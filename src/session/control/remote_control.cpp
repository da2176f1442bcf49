/*
 * Takes the viewer's input messages from raw bytes to batches for the injector thread.
 * handle_message decodes, checks the permission and lets the tracker build a batch; submit starts
 * the injector on first need and sends it. The tracker also knows what is held, so withdrawing
 * control or closing the session can release it through the same submit.
 */
#include "session/control/remote_control.hpp"

#include <string>

#include "input/build_input_events.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::control {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::session::control";

}  // namespace

RemoteControl::RemoteControl(bool allowed, InjectorStart start) : start_(std::move(start)), allowed_(allowed) {}

RemoteControl::~RemoteControl() { finish_remote_input(); }

std::optional<HelloMessage> RemoteControl::handle_message(std::string_view bytes, bool pipeline_runs,
                                                          Clock::time_point now) {
  auto decoded = ViewerMessage::decode(bytes);
  if (!decoded) {
    ++refused_;
    logging::debug(kLog, "input message refused", {{"reason", error_name(decoded.error())}});
    return std::nullopt;
  }
  // Comes before the permission check, so a hello gets through even while control is off or the
  // screen is not shared yet.
  if (auto* hello = std::get_if<HelloMessage>(&decoded->content)) return std::move(*hello);
  if (!pipeline_runs || !allowed_) {
    ++refused_;
    return std::nullopt;
  }

  auto built = input::build_input_events(tracker_, std::get<input::ViewerInput>(decoded->content), now);
  // The flag limits this to one record per session, however much is dropped.
  if (std::holds_alternative<input::DroppedNote>(built.note) && !rate_warned_) {
    rate_warned_ = true;
    logging::warn(kLog, "too much input from the viewer; some is dropped");
  }
  if (const auto* unknown = std::get_if<input::KeyNotInTableNote>(&built.note); unknown && !key_warned_) {
    key_warned_ = true;
    logging::debug(kLog, "a key that cannot be sent was skipped", {{"code", unknown->code}});
  }
  if (!built.batch.empty()) {
    // Counts messages that gave a batch, not the events in it; releases made by release_held are
    // not included.
    ++applied_;
    submit(std::move(built.batch));
  }
  return std::nullopt;
}

bool RemoteControl::take_refusal_notice(Clock::time_point now) {
  if (!injector_) return false;
  // The exchange takes the flag down even if the throttle then says no, so that refusal is not
  // announced later.
  if (!injector_->refused->exchange(false)) return false;
  return refusal_notices_.allow(now);
}

bool RemoteControl::set_allowed(bool allowed) {
  if (allowed == allowed_) return false;
  allowed_ = allowed;
  // Works although allowed_ is already false, because submit does not look at the permission.
  if (!allowed) release_held("control was withdrawn");
  return true;
}

void RemoteControl::release_held(std::string_view reason) {
  if (!tracker_.holds_anything()) return;
  logging::info(kLog, "releasing held keys and buttons: " + std::string(reason));
  // Never rate limited: the tracker's releases bypass it.
  submit(tracker_.drain_held());
}

void RemoteControl::submit(input::InputBatch batch) {
  if (batch.empty()) return;
  if (!injector_) {
    auto started = start_();
    if (!started) {
      // The batch is lost; the next one tries again.
      logging::error(kLog, "cannot start applying remote input: " + started.error().text());
      return;
    }
    logging::info(kLog, "remote control: input from the viewer is being applied");
    injector_ = std::move(started).value();
  }
  // A thread that has gone takes nothing; there is nobody left to tell.
  (void)injector_->batches.send(std::move(batch));
}

void RemoteControl::finish_remote_input() {
  // Must run before the injector is given up below, since the release is sent through it.
  release_held("the session is closing");
  if (applied_ + refused_ > 0) {
    logging::info(kLog, "remote input summary", {{"applied", applied_}, {"refused", refused_}});
  }
  // The last sender goes: the injector applies what is queued, the release included, and ends.
  injector_.reset();
}

}  // namespace ovindra::session::control
