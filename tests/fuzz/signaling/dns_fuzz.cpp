// Feeds arbitrary bytes to the DNS reader; a query goes to the responder's answers (multicast and
// plain unicast), a response to a browse cache, which then writes its queries.

#include <cstddef>
#include <cstdint>
#include <span>

#include "signaling/discovery/browse_cache.hpp"
#include "signaling/discovery/dns_message.hpp"
#include "signaling/discovery/service_records.hpp"
#include "signaling/discovery/unicast_reply.hpp"

using namespace ovindra::signaling::discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = dns::parse(std::span<const std::uint8_t>(data, size));
  if (!message) return 0;
  if (!message->response) {
    const Advertisement advertisement{dns::name_from_text("123456789._ovindra._tcp.local."),
                                      dns::name_from_text("ovindra-123456789.local."), 47800,
                                      {{"id", "123456789"}, {"name", "Desk"}, {"v", "1"}}};
    if (auto answer = answer_query(advertisement, *message, {0x0A000001})) (void)dns::encode(*answer);
    (void)unicast_reply(advertisement, *message, size, {{0x0A000001, 0xFFFFFF00}}, 0x0A000002);
    return 0;
  }
  BrowseCache cache(dns::name_from_text(kServiceType));
  for (std::uint32_t source = 1; source <= 3; ++source) (void)cache.handle_response(source, *message);
  for (const auto& query : cache.queries()) (void)dns::encode(query);
  return 0;
}
