/*
 * Starts the detached thread that applies input batches and returns the sending end together with
 * a refusal flag, which thread and handle own jointly so that either may go first.
 */
#include "session/control/injector.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "input/injector_loop.hpp"

namespace ovindra::session::control {

Result<InjectorHandle> start_injector() {
  auto [sender, receiver] = input::make_batch_channel();
  auto refused = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([receiver = std::move(receiver), refused]() mutable {
      input::injector_loop(std::move(receiver), std::move(refused));
    });
    // Must come before detach, after which the thread object no longer has a handle to name.
    pthread_setname_np(thread.native_handle(), "input-injector");
    thread.detach();
  } catch (const std::system_error& error) {
    return unexpected(base::AppError::platform("cannot start a thread: " + base::errno_text(error.code().value())));
  }
  return InjectorHandle{std::move(sender), std::move(refused)};
}

}  // namespace ovindra::session::control
