#pragma once
// The one TURN credential renewal that may run beside a host session: a task of the runtime
// that only returns a value. A session that ends first neither waits for it nor reads it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "session/host/run_seams.hpp"
#include "signaling/wakeup.hpp"

namespace ovindra::session::host {

// The server said why it has no fresh credentials.
struct RenewalRefused {
  std::string text;
};
// The task itself ended by a fault.
struct RenewalFault {
  std::string text;
};
using RenewalOutcome = std::variant<std::vector<signaling::IceServer>, RenewalRefused, RenewalFault>;

class RenewalTask {
 public:
  // `finished` rings once the outcome can be taken.
  static RenewalTask spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<RenewalResult> renewal,
                           std::shared_ptr<signaling::Wakeup> finished);

  std::optional<RenewalOutcome> try_take();

  struct Slot;

 private:
  explicit RenewalTask(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

}  // namespace ovindra::session::host
