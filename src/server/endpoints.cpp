#include "server/endpoints.hpp"

#include "storage/settings/server_address.hpp"
#include "utils/text/unicode.hpp"

namespace ovindra::server {

namespace {

constexpr std::size_t kMaxNameCharacters = 64;
constexpr std::size_t kMaxVersionCharacters = 32;

bool is_version_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

std::string or_fallback(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : std::move(text);
}

}  // namespace

std::string DeviceDescription::clean_text(std::string_view text) {
  std::u32string kept;
  for (char32_t c : utils::text::decode_utf8(text))
    if (!utils::text::is_control(c) && !utils::text::is_bidi_format(c)) kept.push_back(c);
  std::u32string_view trimmed = utils::text::trim_white_space(kept);
  trimmed = trimmed.substr(0, kMaxNameCharacters);
  return utils::text::encode_utf8(utils::text::trim_white_space(trimmed));
}

DeviceDescription::DeviceDescription(std::string_view computer_name, std::string_view os_text,
                                     std::string_view version_text)
    : device_name(or_fallback(clean_text(computer_name), "Computer")),
      os_version(or_fallback(clean_text(os_text), "linux")) {
  for (char c : version_text)
    if (is_version_character(c) && client_version.size() < kMaxVersionCharacters) client_version.push_back(c);
  client_version = or_fallback(std::move(client_version), "0");
}

Result<ServerEndpoints> endpoints_from_settings(const storage::settings::Settings& settings,
                                                const device::HostInfo& host, std::string_view version) {
  const auto address = OVINDRA_TRY(storage::settings::parse_server_url(settings.server_url));
  const std::string_view name =
      settings.computer_name.empty() ? std::string_view(host.host_name) : std::string_view(settings.computer_name);
  return ServerEndpoints{address.url, address.api_base, address.ws_url, address.host_port,
                         DeviceDescription(name, host.os_version, version)};
}

}  // namespace ovindra::server
