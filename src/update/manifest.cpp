#include "update/manifest.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <vector>

#include "update/version.hpp"
#include "utils/text/utf8.hpp"

namespace ovindra::update {

namespace {

using Json = nlohmann::ordered_json;

// Finds a member given twice in the manifest object or in its platform entry. Release notes
// may repeat a language code (the later text counts), so deeper objects are not checked.
class DuplicateFinder : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> duplicate;

  bool start_object(std::size_t) override {
    const bool tracked = frames_.empty() || (frames_.size() == 1 && frames_.back().key == platform_entry);
    frames_.push_back(Frame{tracked, {}, {}});
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    frames_.push_back(Frame{false, {}, {}});
    return true;
  }
  bool end_array() override { return pop(); }
  bool key(string_t& name) override {
    auto& frame = frames_.back();
    if (frame.tracked && !frame.keys.insert(name).second) {
      duplicate = name;
      return false;
    }
    frame.key = name;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool tracked;
    std::set<std::string> keys;
    std::string key;
  };
  bool pop() {
    frames_.pop_back();
    return true;
  }
  std::vector<Frame> frames_;
};

// nlohmann's texts start with "[json.exception.parse_error.101] ".
std::string reader_text(const nlohmann::json::exception& failure) {
  std::string text = failure.what();
  if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string::npos) text.erase(0, end + 2);
  return text;
}

struct Entry {
  std::string latest;
  std::optional<std::string> minimum;
  std::string url;
  std::map<std::string, std::string> notes;
};

std::string not_a_manifest(std::string_view reason) { return "not a manifest: " + std::string(reason); }

Expected<std::string, std::string> string_member(const Json& entry, const char* name) {
  auto found = entry.find(name);
  if (found == entry.end()) return unexpected(not_a_manifest(std::string("missing field `") + name + "`"));
  if (!found->is_string())
    return unexpected(not_a_manifest(std::string("invalid type for `") + name + "`: expected a string, found " +
                                     found->type_name()));
  return found->get<std::string>();
}

// Nothing when the manifest has no entry for this platform.
Expected<std::optional<Entry>, std::string> read_entry(const Json& manifest) {
  if (!manifest.is_object())
    return unexpected(not_a_manifest(std::string("expected an object, found ") + manifest.type_name()));
  auto found = manifest.find(platform_entry);
  if (found == manifest.end() || found->is_null()) return std::optional<Entry>();
  const Json& object = *found;
  if (!object.is_object())
    return unexpected(not_a_manifest("invalid type for `" + std::string(platform_entry) + "`: expected an object, found " +
                                     object.type_name()));
  Entry entry;
  entry.latest = OVINDRA_TRY(string_member(object, "latest"));
  if (auto minimum = object.find("minimum"); minimum != object.end() && !minimum->is_null())
    entry.minimum = OVINDRA_TRY(string_member(object, "minimum"));
  entry.url = OVINDRA_TRY(string_member(object, "url"));
  if (auto notes = object.find("notes"); notes != object.end() && !notes->is_null()) {
    if (!notes->is_object())
      return unexpected(not_a_manifest(std::string("invalid type for `notes`: expected an object, found ") +
                                       notes->type_name()));
    for (const auto& [code, text] : notes->items()) {
      if (!text.is_string())
        return unexpected(not_a_manifest(std::string("invalid type for a note: expected a string, found ") +
                                         text.type_name()));
      entry.notes[code] = text.get<std::string>();
    }
  }
  return std::optional<Entry>(std::move(entry));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_download_link(std::string_view url, std::string_view update_domain) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || parsed->has_userinfo()) return false;
  if (parsed->host_type() != boost::urls::host_type::name) return false;
  std::string host = parsed->host();
  for (char& c : host) c = ascii_lower(c);
  if (host == update_domain) return true;
  return host.size() > update_domain.size() + 1 && host.ends_with(update_domain) &&
         host[host.size() - update_domain.size() - 1] == '.';
}

std::string clean_note_text(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size() && count < limit;) {
    const char32_t c = utils::text::next_code_point(text, position);
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control && c != U'\n') continue;
    utils::text::append_utf8(kept, c);
    ++count;
  }
  return kept;
}

std::map<std::string, std::string> filter_notes(const std::map<std::string, std::string>& notes) {
  std::map<std::string, std::string> kept;
  for (const auto& [code, text] : notes)
    if (code == "en" || code == "ru" || code == "uz") kept[code] = clean_note_text(text, note_length_limit);
  return kept;
}

Expected<UpdateStatus, std::string> evaluate_manifest(std::string_view bytes, std::string_view current_version,
                                                      std::int64_t checked_at_ms, std::string_view update_domain) {
  if (bytes.size() > manifest_size_limit) return unexpected(std::string("the manifest is too large"));

  Json manifest;
  try {
    DuplicateFinder finder;
    nlohmann::json::sax_parse(bytes, &finder);
    if (finder.duplicate) return unexpected(not_a_manifest("duplicate field `" + *finder.duplicate + "`"));
    manifest = Json::parse(bytes);
  } catch (const nlohmann::json::exception& failure) {
    return unexpected(not_a_manifest(reader_text(failure)));
  }
  auto entry = OVINDRA_TRY(read_entry(manifest));
  if (!entry) return unexpected(std::string("the manifest has no entry for this platform"));

  if (!is_valid_version(entry->latest) || (entry->minimum && !is_valid_version(*entry->minimum)))
    return unexpected(std::string("the manifest has an invalid version"));
  if (!is_download_link(entry->url, update_domain))
    return unexpected("the download link does not lead to " + std::string(update_domain) + " over HTTPS");

  UpdateStatus status;
  status.current = std::string(current_version);
  status.available = compare_versions(entry->latest, current_version) == std::strong_ordering::greater;
  status.required = entry->minimum && compare_versions(current_version, *entry->minimum) == std::strong_ordering::less;
  status.latest = std::move(entry->latest);
  status.minimum = std::move(entry->minimum);
  status.url = std::move(entry->url);
  status.notes = filter_notes(entry->notes);
  status.checked_at_ms = checked_at_ms;
  return status;
}

}  // namespace ovindra::update
