#include "session/viewer/target.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "utils/text/unicode.hpp"

namespace ovindra::session::viewer {

namespace {

base::AppError invalid_target() {
  return base::AppError::validation("invalidTarget", "Enter a 9-digit ID or an IPv4 address such as 192.168.1.20");
}

// Decimal digits only, no leading zero unless the number is 0 itself.
std::optional<unsigned> decimal(std::string_view text, unsigned largest, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

std::optional<boost::asio::ip::address_v4> ipv4(std::string_view text) {
  boost::asio::ip::address_v4::bytes_type bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto dot = text.find('.');
    const bool last = i + 1 == bytes.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto octet = decimal(text.substr(0, dot), 255, 3);
    if (!octet) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(*octet);
    if (!last) text.remove_prefix(dot + 1);
  }
  return boost::asio::ip::address_v4(bytes);
}

std::optional<boost::asio::ip::tcp::endpoint> socket_address(std::string_view text) {
  const auto colon = text.find(':');
  const auto address = ipv4(text.substr(0, colon));
  if (!address) return std::nullopt;
  unsigned port = kDefaultLanPort;
  if (colon != std::string_view::npos) {
    // A port may be written with leading zeros, as a socket-address reader accepts it.
    const std::string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
    port = value;
  }
  return boost::asio::ip::tcp::endpoint(*address, static_cast<unsigned short>(port));
}

}  // namespace

Result<SessionTarget> validate_target(std::string_view target) {
  const auto code_points = utils::text::decode_utf8(target);
  const std::string trimmed = utils::text::encode_utf8(utils::text::trim_white_space(code_points));
  if (trimmed.find('.') != std::string::npos) {
    auto address = socket_address(trimmed);
    if (!address) return unexpected(invalid_target());
    return SessionTarget(*address);
  }
  return SessionTarget(OVINDRA_TRY(device::remote_id::parse(trimmed)));
}

std::string address_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace ovindra::session::viewer
