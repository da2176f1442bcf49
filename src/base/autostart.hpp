#pragma once
// Start at login: whether the entry is registered, register it, remove it.

#include <string>

#include "base/expected.hpp"

namespace ovindra::base {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Each failure is the facility's own text.
  virtual Expected<bool, std::string> is_enabled() = 0;
  virtual Expected<void, std::string> enable() = 0;
  virtual Expected<void, std::string> disable() = 0;
};

}  // namespace ovindra::base
