#pragma once
// Version-4 UUIDs (RFC 4122 section 4.4) from the program's random generator.

#include <boost/uuid/uuid.hpp>

namespace ovindra::utils {

boost::uuids::uuid random_uuid();

}  // namespace ovindra::utils
