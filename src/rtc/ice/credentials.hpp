#pragma once
// ICE username fragments and passwords (RFC 8839 section 5.4).

#include <string>

namespace ovindra::rtc::ice {

struct Credentials {
  std::string ufrag;
  std::string pwd;

  // 8 characters of ufrag and 24 of password from the ice-char alphabet.
  static Credentials generate();
  bool operator==(const Credentials&) const = default;
};

}  // namespace ovindra::rtc::ice
