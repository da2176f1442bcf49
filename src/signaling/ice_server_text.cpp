#include "signaling/ice_server_text.hpp"

#include <string_view>

#include "utils/logging/log.hpp"
#include "utils/text/decimal.hpp"

namespace ovindra::signaling {

std::optional<std::uint64_t> expires(const IceServer& server) {
  if (!server.username) return std::nullopt;
  const std::string_view name(*server.username);
  return utils::text::unsigned_decimal(name.substr(0, name.find(':')));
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
