#include "session/viewer/unless_ended.hpp"

namespace ovindra::session::viewer {

bool end_requested(CommandReceiver& commands) {
  for (;;) {
    auto taken = commands.try_pop();
    if (taken.ended) return true;
    if (!taken.item) return false;
    if (std::holds_alternative<command::End>(*taken.item)) return true;
  }
}

}  // namespace ovindra::session::viewer
