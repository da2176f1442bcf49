#include "session/ice_servers.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "utils/logging/log.hpp"

namespace ovindra::session {

namespace {

constexpr std::int64_t kLeastRemaining = 120;
// Far beyond any credential, and far within what the monotonic clock can add without overflow.
constexpr std::int64_t kLongestWait = std::int64_t{100} * 365 * 24 * 3600;

}  // namespace

std::optional<std::int64_t> expires(const IceServer& server) {
  if (!server.username) return std::nullopt;
  const std::string_view username = *server.username;
  const auto colon = username.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view number = username.substr(0, colon);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (error != std::errc() || end != number.data() + number.size() || seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<Instant> turn_renewal_deadline(const std::vector<IceServer>& servers, std::chrono::seconds offset,
                                             Moment now) {
  std::optional<std::int64_t> earliest;
  for (const auto& server : servers)
    if (auto expiry = expires(server)) earliest = std::min(earliest.value_or(*expiry), *expiry);
  if (!earliest) return std::nullopt;
  const std::int64_t now_seconds = now.wall_ms / 1000;
  if (*earliest < now_seconds) return std::nullopt;
  const std::int64_t remaining = *earliest - now_seconds;
  if (remaining < kLeastRemaining) return std::nullopt;
  // ⌊remaining × 0.8⌋ without the product overflowing.
  const std::int64_t wait = remaining / 10 * 8 + remaining % 10 * 8 / 10;
  return now.monotonic + std::chrono::seconds(std::min(wait, kLongestWait)) + offset;
}

std::string ice_servers_text(const std::vector<IceServer>& servers) {
  std::string text = "[";
  for (const auto& server : servers) {
    if (text.size() > 1) text += "; ";
    std::string urls;
    for (const auto& url : server.urls) urls += (urls.empty() ? "" : " ") + url;
    text += urls;
    if (server.username) text += " username=" + *server.username;
    if (server.credential) text += " credential=hidden";
  }
  return utils::logging::untrusted(text + "]");
}

}  // namespace ovindra::session
