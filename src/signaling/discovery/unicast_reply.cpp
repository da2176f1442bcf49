#include "signaling/discovery/unicast_reply.hpp"

#include <algorithm>

namespace ovindra::signaling::discovery {

namespace {

constexpr std::uint32_t kLegacyUnicastTtl = 10;  // RFC 6762 section 6.7

bool answers(const dns::Question& question, const std::vector<dns::Record>& records) {
  return std::any_of(records.begin(), records.end(), [&](const dns::Record& record) {
    return (question.type == record.type || question.type == dns::kAny) && dns::same_name(question.name, record.name);
  });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> unicast_reply(const Advertisement& advertisement, const dns::Message& query,
                                                       std::size_t query_size,
                                                       const std::vector<InterfaceAddress>& interface,
                                                       std::uint32_t source) {
  if (!on_link(interface, source)) return std::nullopt;
  auto answer = answer_query(advertisement, query, addresses_of(interface));
  if (!answer) return std::nullopt;

  dns::Message reply;
  reply.id = query.id;
  reply.response = true;
  for (const dns::Question& question : query.questions) {
    if (answers(question, answer->answers)) reply.questions.push_back(question);
  }
  auto legacy = [](dns::Record record) {
    record.cache_flush = false;
    record.ttl = std::min(record.ttl, kLegacyUnicastTtl);
    return record;
  };
  for (const dns::Record& record : answer->answers) reply.answers.push_back(legacy(record));
  auto bytes = dns::encode(reply);
  if (!bytes) return std::nullopt;
  // The additionals only save the resolver a second question: they go in while the reply stays
  // within twice the query's size.
  for (const dns::Record& record : answer->additionals) {
    reply.additionals.push_back(legacy(record));
    auto larger = dns::encode(reply);
    if (!larger || larger->size() > 2 * query_size) {
      reply.additionals.pop_back();
      break;
    }
    bytes = std::move(larger);
  }
  return std::move(*bytes);
}

}  // namespace ovindra::signaling::discovery
