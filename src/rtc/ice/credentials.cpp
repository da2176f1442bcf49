/*
 * Draws a fresh ufrag and password from random_token() for each call.
 */
#include "rtc/ice/credentials.hpp"

#include "rtc/random.hpp"

namespace ovindra::rtc::ice {

Credentials Credentials::generate() { return {random_token(8), random_token(24)}; }

}  // namespace ovindra::rtc::ice
