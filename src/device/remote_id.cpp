#include "device/remote_id.hpp"

#include "base/random.hpp"

namespace ovindra::device::remote_id {

Result<RemoteId> parse(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '-') continue;
    if (text.substr(i).starts_with("\xC2\xA0")) {  // U+00A0 in UTF-8
      ++i;
      continue;
    }
    digits.push_back(text[i]);
  }
  const bool nine_digits =
      digits.size() == 9 && digits.find_first_not_of("0123456789") == std::string::npos;
  if (!nine_digits) return unexpected(base::AppError::validation("remoteIdDigits", "Remote ID must contain exactly 9 digits"));
  auto id = RemoteId::from_number(static_cast<std::uint32_t>(std::stoul(digits)));
  if (!id)
    return unexpected(
        base::AppError::validation("remoteIdLeadingZero", "Remote ID must be 9 digits and not start with 0"));
  return *id;
}

RemoteId generate() {
  constexpr std::uint32_t span = RemoteId::largest - RemoteId::smallest + 1;
  // Draws at or above the largest multiple of the span would favour the low values; draw again.
  constexpr std::uint64_t accepted = (std::uint64_t{1} << 32) / span * span;
  for (;;) {
    const auto draw = base::random_value<std::uint32_t>();
    if (draw < accepted) return *RemoteId::from_number(RemoteId::smallest + draw % span);
  }
}

std::string format(RemoteId id) {
  const std::string digits = id.plain();
  return digits.substr(0, 3) + " " + digits.substr(3, 3) + " " + digits.substr(6, 3);
}

std::string debug(RemoteId id) { return "RemoteId(" + format(id) + ")"; }

}  // namespace ovindra::device::remote_id
