#include "signaling/discovery/service_records.hpp"

namespace ovindra::signaling::discovery {

namespace {

// RFC 6762 section 10: host-name records 120 s, the others 75 minutes.
constexpr std::uint32_t kHostTtl = 120;
constexpr std::uint32_t kServiceTtl = 4500;

bool asks(const dns::Question& question, const dns::Name& name, std::uint16_t type) {
  return (question.type == type || question.type == dns::kAny) && dns::same_name(question.name, name);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<dns::Record> advertisement_records(const Advertisement& advertisement,
                                               const std::vector<std::uint32_t>& addresses, bool goodbye) {
  const auto ttl = [goodbye](std::uint32_t normal) { return goodbye ? 0 : normal; };
  std::vector<dns::Record> records;
  records.push_back({dns::name_from_text(kServiceType), dns::kPtr, false, ttl(kServiceTtl),
                     dns::PtrData{advertisement.instance}});
  records.push_back({advertisement.instance, dns::kSrv, true, ttl(kHostTtl),
                     dns::SrvData{0, 0, advertisement.port, advertisement.host}});
  dns::TxtData txt;
  for (const auto& [key, value] : advertisement.txt) txt.entries.push_back(key + "=" + value);
  records.push_back({advertisement.instance, dns::kTxt, true, ttl(kServiceTtl), std::move(txt)});
  for (std::uint32_t address : addresses) {
    records.push_back({advertisement.host, dns::kA, true, ttl(kHostTtl), dns::AData{address}});
  }
  return records;
}

std::optional<dns::Message> answer_query(const Advertisement& advertisement, const dns::Message& query,
                                         const std::vector<std::uint32_t>& addresses) {
  if (query.response) return std::nullopt;
  const auto all = advertisement_records(advertisement, addresses);
  const dns::Name service_type = dns::name_from_text(kServiceType);
  // all[0] is the pointer, all[1] the SRV, all[2] the TXT, the rest the addresses.
  std::vector<bool> in_answer(all.size(), false);
  for (const dns::Question& question : query.questions) {
    if (asks(question, service_type, dns::kPtr)) in_answer[0] = true;
    if (asks(question, advertisement.instance, dns::kSrv)) in_answer[1] = true;
    if (asks(question, advertisement.instance, dns::kTxt)) in_answer[2] = true;
    if (asks(question, advertisement.host, dns::kA)) {
      for (std::size_t i = 3; i < all.size(); ++i) in_answer[i] = true;
    }
  }
  dns::Message response;
  response.response = true;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (in_answer[i]) response.answers.push_back(all[i]);
  }
  if (response.answers.empty()) return std::nullopt;
  // Whoever asked for the pointer or the service will want the rest (RFC 6763 section 12).
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (!in_answer[i] && (in_answer[0] || in_answer[1])) response.additionals.push_back(all[i]);
  }
  return response;
}

std::optional<std::string> txt_value(const TxtEntries& entries, std::string_view key) {
  for (const auto& [entry_key, value] : entries) {
    if (same_key(entry_key, key)) return value;
  }
  return std::nullopt;
}

TxtEntries txt_entries(const std::vector<std::string>& strings) {
  TxtEntries entries;
  for (const std::string& text : strings) {
    const std::size_t equals = text.find('=');
    if (equals == 0) continue;  // no key
    if (equals == std::string::npos) {
      entries.emplace_back(text, std::string());
    } else {
      entries.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return entries;
}

}  // namespace ovindra::signaling::discovery
