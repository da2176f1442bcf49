#include "signaling/discovery/browse_cache.hpp"

#include <algorithm>

namespace ovindra::signaling::discovery {

namespace {

bool same_suffix(const dns::Name& name, const dns::Name& suffix) {
  if (name.size() != suffix.size() + 1) return false;
  return dns::same_name(dns::Name(name.begin() + 1, name.end()), suffix);
}

}  // namespace

BrowseCache::Instance* BrowseCache::find_instance(Peer& peer, const dns::Name& name, bool create) {
  for (Instance& instance : peer.instances) {
    if (dns::same_name(instance.name, name)) return &instance;
  }
  if (!create || peer.instances.size() >= kMaxInstancesPerPeer) return nullptr;
  peer.instances.push_back(Instance{name, std::nullopt, std::nullopt, std::nullopt});
  return &peer.instances.back();
}

std::vector<std::uint32_t>* BrowseCache::find_host(Peer& peer, const dns::Name& name, bool create) {
  for (auto& [host, addresses] : peer.hosts) {
    if (dns::same_name(host, name)) return &addresses;
  }
  if (!create || peer.hosts.size() >= kMaxHostsPerPeer) return nullptr;
  peer.hosts.emplace_back(name, std::vector<std::uint32_t>());
  return &peer.hosts.back().second;
}

void BrowseCache::apply(Peer& peer, const dns::Record& record) {
  const bool withdrawn = record.ttl == 0;
  if (const auto* ptr = std::get_if<dns::PtrData>(&record.data)) {
    if (!dns::same_name(record.name, service_type_) || !same_suffix(ptr->target, service_type_)) return;
    if (withdrawn) {
      std::erase_if(peer.instances, [&](const Instance& instance) { return dns::same_name(instance.name, ptr->target); });
    } else {
      find_instance(peer, ptr->target, true);
    }
  } else if (const auto* srv = std::get_if<dns::SrvData>(&record.data)) {
    if (!same_suffix(record.name, service_type_)) return;
    if (Instance* instance = find_instance(peer, record.name, !withdrawn)) {
      instance->srv = withdrawn ? std::nullopt : std::optional(*srv);
    }
  } else if (const auto* txt = std::get_if<dns::TxtData>(&record.data)) {
    if (!same_suffix(record.name, service_type_)) return;
    if (Instance* instance = find_instance(peer, record.name, !withdrawn)) {
      instance->txt = withdrawn ? std::nullopt : std::optional(txt_entries(txt->entries));
    }
  } else if (const auto* a = std::get_if<dns::AData>(&record.data)) {
    if (auto* addresses = find_host(peer, record.name, !withdrawn)) {
      std::erase(*addresses, a->address);
      if (!withdrawn) addresses->push_back(a->address);
    }
  }
}

BrowseCache::Peer& BrowseCache::peer_for(std::uint32_t source) {
  if (!peers_.contains(source) && peers_.size() >= kMaxPeers) {
    const auto oldest = std::min_element(peers_.begin(), peers_.end(),
                                         [](const auto& a, const auto& b) { return a.second.heard < b.second.heard; });
    peers_.erase(oldest);
  }
  Peer& peer = peers_[source];
  peer.heard = ++responses_;
  return peer;
}

std::vector<ResolvedService> BrowseCache::handle_response(std::uint32_t source, const dns::Message& response) {
  if (!response.response) return {};
  Peer& peer = peer_for(source);
  // A cache-flush address set replaces what was known of that host (RFC 6762 section 10.2).
  std::vector<dns::Name> flushed;
  for (const auto* section : {&response.answers, &response.additionals}) {
    for (const dns::Record& record : *section) {
      if (record.type != dns::kA || !record.cache_flush || record.ttl == 0) continue;
      const bool seen = std::any_of(flushed.begin(), flushed.end(),
                                    [&](const dns::Name& host) { return dns::same_name(host, record.name); });
      if (seen) continue;
      flushed.push_back(record.name);
      if (auto* addresses = find_host(peer, record.name, false)) addresses->clear();
    }
  }
  for (const auto* section : {&response.answers, &response.additionals}) {
    for (const dns::Record& record : *section) apply(peer, record);
  }

  std::vector<ResolvedService> changed;
  for (Instance& instance : peer.instances) {
    if (!instance.srv || !instance.txt) continue;
    const auto* addresses = find_host(peer, instance.srv->target, false);
    if (addresses == nullptr || addresses->empty()) continue;
    ResolvedService service{source, instance.name, instance.srv->port, *instance.txt, *addresses};
    if (instance.last_reported == service) continue;
    instance.last_reported = service;
    changed.push_back(std::move(service));
  }
  return changed;
}

std::vector<dns::Question> BrowseCache::questions() const {
  std::vector<dns::Question> questions{{service_type_, dns::kPtr, false}};
  auto ask = [&](const dns::Name& name, std::uint16_t type) {
    for (const dns::Question& question : questions) {
      if (question.type == type && dns::same_name(question.name, name)) return;
    }
    questions.push_back({name, type, false});
  };
  for (const auto& [source, peer] : peers_) {
    for (const Instance& instance : peer.instances) {
      if (!instance.srv) ask(instance.name, dns::kSrv);
      if (!instance.txt) ask(instance.name, dns::kTxt);
      if (instance.srv) {
        bool known = false;
        for (const auto& [host, addresses] : peer.hosts) {
          known = known || (dns::same_name(host, instance.srv->target) && !addresses.empty());
        }
        if (!known) ask(instance.srv->target, dns::kA);
      }
    }
  }
  return questions;
}

std::vector<dns::Message> BrowseCache::queries() const {
  // Names are written uncompressed: a length byte per label, the labels, the root byte.
  const auto size_of = [](const dns::Question& question) {
    std::size_t size = 1 + 4;
    for (const std::string& label : question.name) size += 1 + label.size();
    return size;
  };
  constexpr std::size_t kHeader = 12;
  std::vector<dns::Message> messages;
  std::size_t size = 0;
  for (dns::Question& question : questions()) {
    const std::size_t needed = size_of(question);
    if (messages.empty() || size + needed > kQueryBytes) {
      if (messages.size() == kMaxQueryPackets) break;
      messages.emplace_back();
      size = kHeader;
    }
    size += needed;
    messages.back().questions.push_back(std::move(question));
  }
  return messages;
}

}  // namespace ovindra::signaling::discovery
