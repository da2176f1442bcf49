// One computer of the LAN tests, run inside a network namespace. Every result is one JSON line
// on standard output; a failure is {"error": text} and exit status 1.
//
//   lan_probe advertise <port> <name> <id> [<id>...]  advertises the first ID, the next on each
//                                                      SIGUSR1; withdraws and ends on SIGTERM
//   lan_probe find <id> <limit-ms>                     one look-up of a peer
//   lan_probe duplicates <id> <limit-ms>               advertises the ID, then looks for others
//   lan_probe watch <period-ms>                        the network-status watcher's events

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/network_watcher.hpp"
#include "headless_app.hpp"
#include "network/status.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "state/app_state.hpp"

namespace {

using namespace ovindra;
using Json = nlohmann::ordered_json;
using signaling::discovery::LanDiscovery;

std::mutex output_mutex;

void say(const Json& line) {
  std::lock_guard held(output_mutex);
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

int fail(const std::string& text) {
  say({{"error", text}});
  return 1;
}

std::optional<device::RemoteId> remote_id(const std::string& text) {
  return device::RemoteId::from_number(static_cast<std::uint32_t>(std::stoul(text)));
}

// Blocked before any thread starts, so that only sigwait sees them.
sigset_t control_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int wait_for_stop(const sigset_t& set) {
  for (;;) {
    int signal = 0;
    sigwait(&set, &signal);
    if (signal != SIGUSR1) return signal;
  }
}

std::shared_ptr<LanDiscovery> start_discovery() {
  auto discovery = LanDiscovery::create();
  if (!discovery) {
    fail(discovery.error().text());
    return nullptr;
  }
  return *discovery;
}

int advertise(std::uint16_t port, const std::string& name, const std::vector<device::RemoteId>& ids,
              const sigset_t& set) {
  auto discovery = start_discovery();
  if (!discovery) return 1;
  for (std::size_t next = 0;; ++next) {
    if (next < ids.size()) {
      if (auto done = discovery->advertise(ids[next], name, port); !done) return fail(done.error().text());
      say({{"advertised", ids[next]}});
    }
    int signal = 0;
    sigwait(&set, &signal);
    if (signal != SIGUSR1) break;
  }
  discovery->shutdown();
  discovery.reset();  // joins the responder's thread, after its goodbye went out
  say({{"withdrawn", true}});
  return 0;
}

int find(device::RemoteId id, std::chrono::milliseconds limit) {
  auto discovery = start_discovery();
  if (!discovery) return 1;
  const auto started = std::chrono::steady_clock::now();
  auto found = discovery->find_peer(id, limit);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  discovery->shutdown();
  if (!found) return fail(found.error().text());
  Json line{{"found", found->has_value()}, {"ms", took.count()}};
  if (*found) {
    line["name"] = (*found)->name ? Json((*found)->name.value()) : Json();
    line["addresses"] = Json::array();
    for (const auto& endpoint : (*found)->addresses) {
      line["addresses"].push_back(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
    }
  }
  say(line);
  return 0;
}

int duplicates(device::RemoteId id, std::chrono::milliseconds limit) {
  auto discovery = start_discovery();
  if (!discovery) return 1;
  if (auto done = discovery->advertise(id, "duplicate watcher", 47000); !done) return fail(done.error().text());
  std::vector<boost::asio::ip::address> own;
  for (const auto& text : network::read_status().lan_addresses) own.push_back(boost::asio::ip::make_address(text));
  auto found = discovery->find_duplicates(id, own, limit);
  discovery->shutdown();
  if (!found) return fail(found.error().text());
  Json addresses = Json::array();
  for (const auto& address : *found) addresses.push_back(address.to_string());
  say({{"duplicates", addresses}});
  return 0;
}

int watch(std::chrono::milliseconds period, const sigset_t& set) {
  char pattern[] = "/tmp/zelvora-lan-probe-XXXXXX";
  if (!mkdtemp(pattern)) return fail("cannot make a data folder");
  const std::filesystem::path folder = pattern;
  int stopped_by = 0;
  {
    harness::HeadlessApp app({.autostart_entry = folder / "entry.desktop", .program = "/bin/true"},
                             [](const Json& line) {
                               if (line.contains("event")) say(line);
                             });
    auto history = storage::history::HistoryStore::load(folder / "history.json");
    if (!history) return fail(history.error().text());
    // As the start-up sequence does: the first reading is stored before the watcher starts.
    app.state().manage(std::make_shared<state::AppState>(
        folder, folder / "logs", std::nullopt, device::HostInfo{"probe", "linux", "cpu", 1, 1024}, folder / "logs",
        device::DeviceIdentity{1, *device::RemoteId::from_number(111222333), 1, device::RemoteIdSource::Local},
        storage::settings::Settings{}, std::move(*history), network::read_status()));
    app::spawn_network_watcher(app, period);
    say({{"watching", to_json(network::read_status())}});
    stopped_by = wait_for_stop(set);
  }
  std::filesystem::remove_all(folder);
  return stopped_by == SIGTERM || stopped_by == SIGINT ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t set = control_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() >= 4 && args[0] == "advertise") {
      std::vector<device::RemoteId> ids;
      for (std::size_t i = 3; i < args.size(); ++i) {
        auto id = remote_id(args[i]);
        if (!id) return fail("not a Remote ID: " + args[i]);
        ids.push_back(*id);
      }
      return advertise(static_cast<std::uint16_t>(std::stoul(args[1])), args[2], ids, set);
    }
    if (args.size() == 3 && (args[0] == "find" || args[0] == "duplicates")) {
      auto id = remote_id(args[1]);
      if (!id) return fail("not a Remote ID: " + args[1]);
      const std::chrono::milliseconds limit(std::stol(args[2]));
      return args[0] == "find" ? find(*id, limit) : duplicates(*id, limit);
    }
    if (args.size() == 2 && args[0] == "watch") return watch(std::chrono::milliseconds(std::stol(args[1])), set);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return fail("usage: lan_probe advertise|find|duplicates|watch ...");
}
