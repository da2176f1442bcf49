/*
 * Empties the calling thread's OpenSSL error queue into one text, oldest first, as in "what:
 * first; second", or just `what` when the queue is empty.
 */
#include "rtc/dtls/openssl.hpp"

#include <openssl/err.h>

namespace ovindra::rtc::dtls {

std::string openssl_error(std::string_view what) {
  std::string text(what);
  const char* separator = ": ";
  while (const auto code = ERR_get_error()) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += separator;
    text += reason;
    separator = "; ";
  }
  return text;
}

}  // namespace ovindra::rtc::dtls
