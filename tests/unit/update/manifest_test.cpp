#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include "update/version.hpp"

namespace ovindra::update {
namespace {

constexpr std::string_view domain = "updates.zelvora.example";

std::string manifest(const std::string& entry) { return R"({"windows": {}, "linux": )" + entry + "}"; }

TEST(Versions, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"0.2.1", "0.2.0", std::strong_ordering::greater}, {"0.2", "0.2.0", std::strong_ordering::equal},
      {"1.0.0-rc.1", "1.0.0", std::strong_ordering::less}, {"1.0.0-beta", "1.0.0-alpha", std::strong_ordering::greater},
      {"1.0.0-rc.10", "1.0.0-rc.9", std::strong_ordering::less}, {"1.0.0+7", "1.0.0", std::strong_ordering::equal},
      {"1.0.0-rc", "1.0.0-rc.1", std::strong_ordering::less}, {"0.10.0", "0.9.9", std::strong_ordering::greater},
      {"1.x.0", "1.0.0", std::strong_ordering::equal},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;

  for (const char* valid : {"0", "1.2.3-rc.1+build.7", "12345678901234567890123456789012"}) EXPECT_TRUE(is_valid_version(valid)) << valid;
  for (const char* invalid : {"", "v1.0", "1.0 beta", "1.0_1", "123456789012345678901234567890123"})
    EXPECT_FALSE(is_valid_version(invalid)) << invalid;
}

TEST(Manifest, EvaluatesTheLinuxEntry) {
  auto status = evaluate_manifest(
      manifest(R"({"latest": "0.3.0", "minimum": "0.3.0", "url": "https://updates.zelvora.example/z.deb",
                   "notes": {"en": "New", "de": "Neu", "UZ": "x", "ru": "a\tb\r\nc", "en": "Newer"}, "extra": 1})"),
      "0.2.0", 1234, domain);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(to_json(*status).dump(),
            R"({"current":"0.2.0","latest":"0.3.0","minimum":"0.3.0","url":"https://updates.zelvora.example/z.deb",)"
            R"("notes":{"en":"Newer","ru":"ab\nc"},"available":true,"required":true,"checkedAtMs":1234})");

  auto same = evaluate_manifest(manifest(R"({"latest": "0.2", "url": "https://updates.zelvora.example/"})"), "0.2.0", 1, domain);
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->available);
  EXPECT_FALSE(same->required);
  EXPECT_EQ(same->minimum, std::nullopt);
}

TEST(Manifest, Failures) {
  struct Case {
    std::string bytes;
    std::string error;  // the text begins with this
  };
  const Case cases[] = {
      {"{", "not a manifest: "},
      {R"({"linux": {"latest": "1.0.0"}})", "not a manifest: missing field `url`"},
      {R"({"linux": {"latest": 1, "url": "https://updates.zelvora.example/"}})", "not a manifest: invalid type for `latest`"},
      {R"({"linux": {"latest": "1.0.0", "latest": "2.0.0", "url": "https://updates.zelvora.example/"}})",
       "not a manifest: duplicate field `latest`"},
      {R"({"linux": {}, "linux": {}})", "not a manifest: duplicate field `linux`"},
      {R"({"linux": {"latest": "1.0.0", "url": "https://updates.zelvora.example/"}} x)", "not a manifest: "},
      {R"({"windows": {"latest": "1.0.0", "url": "https://updates.zelvora.example/"}})",
       "the manifest has no entry for this platform"},
      {R"({"linux": null})", "the manifest has no entry for this platform"},
      {manifest(R"({"latest": "v1", "url": "https://updates.zelvora.example/"})"), "the manifest has an invalid version"},
      {manifest(R"({"latest": "1.0", "minimum": "", "url": "https://updates.zelvora.example/"})"),
       "the manifest has an invalid version"},
  };
  for (const auto& c : cases) {
    auto status = evaluate_manifest(c.bytes, "0.2.0", 1, domain);
    ASSERT_FALSE(status) << c.bytes;
    EXPECT_TRUE(status.error().starts_with(c.error)) << c.bytes << " gave " << status.error();
  }
}

TEST(Manifest, SizeLimitHoldsAtTheBoundary) {
  const std::string entry = manifest(R"({"latest": "1.0.0", "url": "https://updates.zelvora.example/"})");
  const std::string exact = entry + std::string(manifest_size_limit - entry.size(), ' ');
  EXPECT_TRUE(evaluate_manifest(exact, "0.2.0", 1, domain));
  EXPECT_EQ(evaluate_manifest(exact + " ", "0.2.0", 1, domain).error(), "the manifest is too large");
}

TEST(Manifest, DownloadLinks) {
  for (const char* url : {"https://updates.zelvora.example/z.deb", "https://UPDATES.Zelvora.Example/z",
                          "https://dl.updates.zelvora.example/z?x=1#y"})
    EXPECT_TRUE(is_download_link(url, domain)) << url;
  for (const char* url : {"http://updates.zelvora.example/z", "https://user@updates.zelvora.example/",
                          "https://user:pw@updates.zelvora.example/", "https://evilupdates.zelvora.example/",
                          "https://updates.zelvora.example.evil.test/", "https://other.example/", "javascript:alert(1)",
                          "updates.zelvora.example/z", "https://127.0.0.1/"})
    EXPECT_FALSE(is_download_link(url, domain)) << url;

  auto refused = evaluate_manifest(manifest(R"({"latest": "1.0.0", "url": "http://updates.zelvora.example/z"})"),
                                   "0.2.0", 1, domain);
  EXPECT_EQ(refused.error(), "the download link does not lead to updates.zelvora.example over HTTPS");
}

TEST(Manifest, NotesAreCutToFiveHundredCharacters) {
  std::string long_note;
  for (int i = 0; i < 600; ++i) long_note += "ж";
  const auto kept = filter_notes({{"en", long_note}});
  EXPECT_EQ(kept.at("en"), long_note.substr(0, 1000));
  EXPECT_EQ(clean_note_text("a\x01\x7f" "b\n\xc2\x85" "c", 10), "ab\nc");
}

}  // namespace
}  // namespace ovindra::update
