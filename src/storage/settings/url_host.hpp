#pragma once
// The host step of the WHATWG URL Standard (section 3.5, host parsing and serialisation), applied
// after Boost.URL has split an address by RFC 3986.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovindra::storage::settings::url_host {

// A percent-decoded domain or IPv4 host: lower-cased (IDNA for non-ASCII names), or an IPv4 address in
// any of its number forms written in dotted decimal. std::nullopt when the host is not valid.
std::optional<std::string> canonical(std::string_view decoded_host);

// An IPv6 address compressed as the standard serialises it, in brackets: "[2001:db8::1]".
std::string ipv6_text(const std::array<unsigned char, 16>& bytes);

}  // namespace ovindra::storage::settings::url_host
