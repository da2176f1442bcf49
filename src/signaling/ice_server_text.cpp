#include "signaling/ice_server_text.hpp"

#include <charconv>
#include <string_view>

#include "utils/logging/log.hpp"

namespace ovindra::signaling {

std::optional<std::uint64_t> expires(const IceServer& server) {
  if (!server.username) return std::nullopt;
  std::string_view part(*server.username);
  part = part.substr(0, part.find(':'));
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::string log_text(const IceServer& server) {
  std::string text = "IceServer { urls: [";
  for (std::size_t i = 0; i < server.urls.size(); ++i)
    text += (i == 0 ? "\"" : ", \"") + utils::logging::untrusted(server.urls[i]) + "\"";
  text += "], expires: ";
  const auto expiry = expires(server);
  text += expiry ? "Some(" + std::to_string(*expiry) + ")" : std::string("None");
  text += ", credential: ";
  text += server.credential ? "Some(\"<redacted>\")" : "None";
  return text + " }";
}

std::string log_text(const std::vector<IceServer>& servers) {
  std::string text = "[";
  for (std::size_t i = 0; i < servers.size(); ++i) text += (i == 0 ? "" : ", ") + log_text(servers[i]);
  return text + "]";
}

}  // namespace ovindra::signaling
