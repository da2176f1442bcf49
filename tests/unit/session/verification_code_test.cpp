#include "session/host/verification_code.hpp"

#include <gtest/gtest.h>

namespace ovindra::session::host {
namespace {

std::string colon_hex(bool descending) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    const int byte = descending ? 255 - i : i;
    if (i) text += ':';
    text += {digits[byte >> 4], digits[byte & 15]};
  }
  return text;
}

std::string sdp_with(const std::string& fingerprint_lines) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n" + fingerprint_lines + "a=setup:actpass\r\n";
}

TEST(VerificationCode, TwoFixedFingerprintsGiveTheCodesHashedFromTheLabelAndBothTexts) {
  // Expected codes: SHA-256 of "ovindra-verification-code1\n<offer>\n<answer>", first four bytes
  // big-endian modulo 1,000,000, worked out apart from this code.
  const auto ascending = sdp_with("a=fingerprint:sha-256 " + colon_hex(false) + "\r\n");
  const auto descending = sdp_with("a=fingerprint:sha-256 " + colon_hex(true) + "\r\n");
  EXPECT_EQ(verification_code(ascending, descending), "977 350");
  EXPECT_EQ(verification_code(descending, ascending), "168 380");
}

TEST(VerificationCode, TheFirstUsableFingerprintLineCountsWhateverItsCaseAndLineEnds) {
  std::string lower = colon_hex(false);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string expected = "sha-256 " + colon_hex(false);

  EXPECT_EQ(dtls_fingerprint(sdp_with("a=fingerprint:SHA-256 " + lower + "\r\n")), expected);
  EXPECT_EQ(dtls_fingerprint("a=fingerprint:sha-256 " + colon_hex(false)), expected);
  // Lines without a value, or with anything but hex digits and ':', are skipped.
  EXPECT_EQ(dtls_fingerprint(sdp_with("a=fingerprint:sha-256\r\n"
                                      "a=fingerprint:sha-256 \r\n"
                                      "a=fingerprint:sha-256 AB:CD:XY\r\n"
                                      "  a=fingerprint:  sha-256   " + lower + "  \r\n")),
            expected);
  EXPECT_EQ(dtls_fingerprint(sdp_with("A=fingerprint:sha-256 AB:CD\r\n")), std::nullopt);
  EXPECT_EQ(verification_code(sdp_with(""), sdp_with("a=fingerprint:sha-256 AB\r\n")), std::nullopt);

  const auto upper_offer = sdp_with("a=fingerprint:sha-256 " + colon_hex(false) + "\r\n");
  const auto lower_offer = sdp_with("a=fingerprint:sha-256 " + lower + "\n");
  const auto answer = sdp_with("a=fingerprint:sha-256 " + colon_hex(true) + "\r\n");
  EXPECT_EQ(verification_code(lower_offer, answer), verification_code(upper_offer, answer));
}

}  // namespace
}  // namespace ovindra::session::host
