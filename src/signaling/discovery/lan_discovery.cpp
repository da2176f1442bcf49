#include "signaling/discovery/lan_discovery.hpp"

#include "utils/logging/log.hpp"

namespace ovindra::signaling::discovery {

namespace logging = utils::logging;

namespace {

constexpr std::string_view kTarget = "ovindra_lib::signaling::discovery";
constexpr std::size_t kNameCharacters = 64;
constexpr std::size_t kTxtEntryBytes = 255;

base::AppError discovery_error(const std::string& text) {
  return base::AppError::platform("local network discovery: " + text);
}

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string advertised_name(std::string_view name) {
  const std::size_t max_bytes = kTxtEntryBytes - std::string_view("name=").size();
  std::size_t end = 0, characters = 0;
  while (end < name.size() && characters < kNameCharacters) {
    std::size_t next = end + 1;
    while (next < name.size() && continuation_byte(name[next])) ++next;
    if (next > max_bytes) break;
    end = next;
    ++characters;
  }
  return std::string(name.substr(0, end));
}

Result<std::shared_ptr<LanDiscovery>> LanDiscovery::create() {
  auto responder = MdnsResponder::start();
  if (!responder) return unexpected(discovery_error(responder.error()));
  // The responder works on IPv4 interfaces only, so there is no IPv6 to switch off.
  return std::make_shared<LanDiscovery>(std::move(*responder));
}

Result<void> LanDiscovery::advertise(device::RemoteId id, std::string_view name, std::uint16_t port) {
  const std::string digits = id.plain();
  Advertisement advertisement{
      .instance = dns::name_from_text(digits + "." + std::string(kServiceType)),
      .host = dns::name_from_text("ovindra-" + digits + ".local."),
      .port = port,
      .txt = {{"id", digits}, {"name", advertised_name(name)}, {"v", "1"}},
  };
  dns::Message check;
  check.response = true;
  check.answers = advertisement_records(advertisement, {0});
  if (auto encoded = dns::encode(check); !encoded) return unexpected(discovery_error(encoded.error()));

  auto current = OVINDRA_TRY(base::lock(advertisement_));
  if (current->has_value()) {
    current->reset();
    if (auto withdrawn = responder_->withdraw(); !withdrawn) {
      logging::debug(kTarget, "cannot withdraw old mDNS advertisement: " + withdrawn.error());
    }
  }
  const std::string full_name = dns::name_text(advertisement.instance);
  if (auto published = responder_->publish(std::move(advertisement)); !published) {
    return unexpected(discovery_error(published.error()));
  }
  logging::info(kTarget, "advertising on the local network", {{"fullname", full_name}, {"port", port}});
  *current = full_name;
  return {};
}

template <class Each>
Result<void> LanDiscovery::browse(std::chrono::milliseconds limit, Each each) {
  auto held = OVINDRA_TRY(base::lock(lookup_));
  auto events = responder_->browse(dns::name_from_text(kServiceType));
  if (!events) return unexpected(discovery_error(events.error()));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto service = (*events)->next(deadline);
    if (!service || each(*service)) break;
  }
  if (auto stopped = responder_->stop_browse(*events); !stopped) {
    logging::debug(kTarget, "cannot stop mDNS browse: " + stopped.error());
  }
  return {};
}

Result<std::optional<LanPeer>> LanDiscovery::find_peer(device::RemoteId wanted, std::chrono::milliseconds limit) {
  std::optional<LanPeer> found;
  OVINDRA_TRY(browse(limit, [&](const ResolvedService& service) {
    found = peer_from_service(service, wanted);
    return found.has_value();
  }));
  return found;
}

Result<std::vector<boost::asio::ip::address>> LanDiscovery::find_duplicates(
    device::RemoteId own_id, std::span<const boost::asio::ip::address> own, std::chrono::milliseconds limit) {
  const std::string wanted = own_id.plain();
  // The latest address list of each answering computer that claims our ID.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> claims;
  OVINDRA_TRY(browse(limit, [&](const ResolvedService& service) {
    if (txt_value(service.txt, "id") != wanted) return false;
    std::erase_if(claims, [&](const auto& claim) { return claim.first == service.source; });
    claims.emplace_back(service.source, service.addresses);
    return false;
  }));
  std::vector<std::vector<std::uint32_t>> lists;
  for (auto& claim : claims) lists.push_back(std::move(claim.second));
  return duplicate_addresses(lists, own);
}

void LanDiscovery::shutdown() {
  if (auto current = base::lock(advertisement_)) {
    if ((*current)->has_value()) {
      (*current)->reset();
      (void)responder_->withdraw();
    }
  }
  responder_->shutdown();
}

}  // namespace ovindra::signaling::discovery
