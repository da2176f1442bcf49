#include "storage/settings/server_address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <charconv>

#include "storage/settings/url_host.hpp"
#include "utils/text/unicode.hpp"

namespace ovindra::storage::settings {

namespace {

base::AppError malformed() {
  return base::AppError::validation("serverUrl", "Server address must look like https://server:port");
}

base::AppError insecure() {
  return base::AppError::validation("serverUrlInsecure", "Server address must start with https://");
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Brings what the WHATWG parser forgives into the RFC 3986 form Boost.URL reads: outer C0 controls
// and spaces and inner tabs and line breaks go, any run of "/" and "\" after "http(s):" becomes "//",
// and non-ASCII bytes are percent-encoded (the host step decodes them again). Empty when the scheme
// is not http or https, since nothing else is accepted.
std::string whatwg_prepared(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);

  const auto colon = cleaned.find(':');
  if (colon == std::string::npos) return {};
  const std::string scheme = lower_ascii(std::string_view(cleaned).substr(0, colon));
  if (scheme != "https" && scheme != "http") return {};
  std::size_t rest = colon + 1;
  while (rest < cleaned.size() && (cleaned[rest] == '/' || cleaned[rest] == '\\')) ++rest;

  std::string prepared = scheme + "://";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : std::string_view(cleaned).substr(rest)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      prepared.push_back('/');
    } else if (byte >= 0x80) {
      prepared += {'%', hex[byte >> 4], hex[byte & 0xF]};
    } else {
      prepared.push_back(c);
    }
  }
  return prepared;
}

}  // namespace

Result<ServerAddress> parse_server_url(std::string_view text) {
  std::string trimmed = utils::text::trim_white_space(text);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();

  const std::string prepared = whatwg_prepared(trimmed);
  if (prepared.empty()) return unexpected(malformed());
  auto parsed = boost::urls::parse_uri(prepared);
  if (!parsed) return unexpected(malformed());
  boost::urls::url url(*parsed);

  std::string host;
  switch (url.host_type()) {
    case boost::urls::host_type::ipv6: host = url_host::ipv6_text(url.host_ipv6_address().to_bytes()); break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::name: {
      auto canonical = url_host::canonical(url.host());
      if (!canonical) return unexpected(malformed());
      host = std::move(*canonical);
      break;
    }
    default: return unexpected(malformed());
  }

  const std::string scheme(url.scheme());
  // An empty port means none; the scheme's own port is dropped.
  std::string host_port = host;
  if (url.has_port() && !url.port().empty()) {
    const std::string_view digits = url.port();
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port > 65535) return unexpected(malformed());
    if (port != (scheme == "https" ? 443u : 80u)) host_port += ":" + std::to_string(port);
  }

  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (scheme == "http" && !loopback) return unexpected(insecure());

  // The standard drops an empty user name and password ("https://@server"), so only real ones count.
  if (!url.encoded_user().empty() || !url.encoded_password().empty()) return unexpected(malformed());
  if (url.has_query() || url.has_fragment()) return unexpected(malformed());
  url.normalize_path();
  if (!url.encoded_path().empty() && url.encoded_path() != "/") return unexpected(malformed());

  ServerAddress address;
  address.url = scheme + "://" + host_port;
  address.api_base = address.url + "/api/v1";
  address.ws_url = (scheme == "https" ? "wss://" : "ws://") + host_port + "/api/v1/ws";
  address.host_port = std::move(host_port);
  return address;
}

}  // namespace ovindra::storage::settings
