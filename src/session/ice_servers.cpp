#include "session/ice_servers.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "utils/logging/log.hpp"

namespace ovindra::session {

namespace {

using namespace std::chrono_literals;
namespace logging = utils::logging;

constexpr std::uint64_t kLeastRemainingSeconds = 120;

std::uint64_t unix_seconds(std::chrono::system_clock::time_point wall_now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now.time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) / 1000 : 0;
}

std::string debug_text(std::string_view text) { return "\"" + logging::untrusted(text) + "\""; }

}  // namespace

std::optional<std::uint64_t> expires(const IceServer& server) {
  if (!server.username) return std::nullopt;
  std::string_view number = std::string_view(*server.username).substr(0, server.username->find(':'));
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint64_t seconds = 0;
  const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (number.empty() || failure != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return seconds;
}

std::optional<std::chrono::steady_clock::time_point> turn_renewal_deadline(
    const std::vector<IceServer>& servers, std::chrono::seconds offset, std::chrono::steady_clock::time_point now,
    std::chrono::system_clock::time_point wall_now) {
  std::optional<std::uint64_t> soonest;
  for (const auto& server : servers) {
    if (const auto expiry = expires(server)) soonest = std::min(soonest.value_or(*expiry), *expiry);
  }
  const auto current = unix_seconds(wall_now);
  if (!soonest || *soonest < current) return std::nullopt;
  const std::uint64_t remaining = *soonest - current;
  if (remaining < kLeastRemainingSeconds) return std::nullopt;
  // An expiry beyond what the steady clock can hold from now is as good as none.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  if (remaining > static_cast<std::uint64_t>(room.count())) return std::nullopt;
  const auto renew_in = std::chrono::seconds(remaining * 8 / 10) + offset;
  // With the offset, a renewal late in the credentials' life would come after they expired.
  return now + std::min(renew_in, std::chrono::seconds(remaining) - 1s);
}

std::string log_form(const std::vector<IceServer>& servers) {
  std::string text = "[";
  for (const auto& server : servers) {
    if (text.size() > 1) text += ", ";
    text += "IceServer { urls: [";
    for (std::size_t i = 0; i < server.urls.size(); ++i) text += (i ? ", " : "") + debug_text(server.urls[i]);
    text += "], username: " + (server.username ? "Some(" + debug_text(*server.username) + ")" : std::string("None"));
    text += ", credential: " + std::string(server.credential ? "Some(\"<hidden>\")" : "None") + " }";
  }
  return text + "]";
}

}  // namespace ovindra::session
