#pragma once
// UUIDs in their text forms: 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form
// in braces, or after "urn:uuid:"; digits in either letter case.

#include <boost/uuid/uuid.hpp>

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace ovindra::utils {

// The error says what is wrong with the text, for example
// "invalid length: expected 32, 36, 38 or 45 characters, found 3".
Expected<boost::uuids::uuid, std::string> parse_uuid(std::string_view text);

// The 36-character hyphenated lower-case form.
std::string uuid_text(const boost::uuids::uuid& id);

}  // namespace ovindra::utils
