#pragma once
// The update manifest: {"linux": {"latest", "minimum", "url", "notes"}, ...} read from the
// update host, checked and turned into an UpdateStatus.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "update/update_status.hpp"

namespace ovindra::update {

inline constexpr std::size_t manifest_size_limit = 65'536;
inline constexpr std::size_t note_length_limit = 500;
inline constexpr std::string_view platform_entry = "linux";

// The error is the check's failure text, for example "the manifest is too large".
Expected<UpdateStatus, std::string> evaluate_manifest(std::string_view bytes, std::string_view current_version,
                                                      std::int64_t checked_at_ms, std::string_view update_domain);

// An https link without user or password whose host is the update domain or one of its subdomains.
bool is_download_link(std::string_view url, std::string_view update_domain);

// Keeps the "en", "ru" and "uz" notes, each cleaned.
std::map<std::string, std::string> filter_notes(const std::map<std::string, std::string>& notes);

// Drops control characters except the line feed and stops after `limit` kept characters.
std::string clean_note_text(std::string_view text, std::size_t limit);

}  // namespace ovindra::update
