#pragma once
// Which records are written, by target and level. A filter is a comma-separated list of
// directives: a level ("info"), a target ("ovindra_lib::rtc", every level) or both
// ("ovindra_lib=debug"). A target directive covers its target and every target below it
// ("ovindra_lib" covers "ovindra_lib::ui"); the most specific one wins, a bare level covers
// the rest, and a target nothing covers is off. Levels: trace, debug, info, warn, error, off.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/logging/log.hpp"

namespace ovindra::utils::logging {

inline constexpr std::string_view kDefaultFilter = "info,ovindra_lib=debug";
inline constexpr const char* kFilterVariable = "OVINDRA_LOG";

class TargetFilter {
 public:
  // Nothing when the text is not a filter (an unknown level, a malformed target, no directive).
  static std::optional<TargetFilter> parse(std::string_view text);
  static TargetFilter standard();
  // The filter variable's value when it parses, otherwise the standard filter.
  static TargetFilter from_environment();

  bool enabled(Level level, std::string_view target) const;

 private:
  // The lowest level written, or kOff.
  using Threshold = int;
  static constexpr Threshold kOff = static_cast<int>(Level::Error) + 1;

  struct Directive {
    std::string target;
    Threshold threshold;
  };

  std::vector<Directive> directives_;  // most specific first
  Threshold fallback_ = kOff;
  Threshold lowest_ = kOff;  // lets most filtered-out calls end after one comparison
};

}  // namespace ovindra::utils::logging
