// rendezvous-double: the tests' own rendezvous server as a program, for tests that start it in a
// network namespace of their own and point programs at it.
//
//   rendezvous-double --listen 10.0.0.1:3477 [--tls --folder DIR] [--ice-servers FILE]
//
// It prints one line once it listens: "listening <server address> [<CA file>]" (with --tls the
// CA to trust through SSL_CERT_FILE lies in DIR), registers every device that signs up, relays
// sessions between the devices that are online, and ends at the end of standard input. The ICE
// servers it hands out are the JSON list in FILE ([{"urls": [...], "username", "credential"}]),
// a STUN server on 127.0.0.1 without it.
//
// A line "stop" on standard input ends every connection and stops listening, as a server going
// down does ("stopped" once done); "start" listens again with the accounts and sessions it
// knew ("listening <server address>").

#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "support/rendezvous_double.hpp"
#include "support/rendezvous_relay.hpp"
#include "support/rendezvous_script.hpp"

int main(int argc, char** argv) {
  using namespace ovindra::testing;
  DoubleOptions options;
  std::optional<Json> ice_servers;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--listen" && i + 1 < argc) {
      const std::string address = argv[++i];
      const auto colon = address.rfind(':');
      if (colon == std::string::npos) {
        std::cerr << "--listen wants an address and a port\n";
        return 2;
      }
      options.address = address.substr(0, colon);
      options.port = static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1)));
    } else if (argument == "--tls") {
      options.tls = true;
    } else if (argument == "--folder" && i + 1 < argc) {
      options.folder = argv[++i];
    } else if (argument == "--ice-servers" && i + 1 < argc) {
      std::ifstream file(argv[++i]);
      ice_servers = Json::parse(file, nullptr, false);
      if (!ice_servers->is_array()) {
        std::cerr << "--ice-servers wants a file with a JSON list\n";
        return 2;
      }
    } else {
      std::cerr << "usage: rendezvous-double --listen ADDRESS:PORT [--tls --folder DIR] [--ice-servers FILE]\n";
      return 2;
    }
  }
  RendezvousDouble server(options);
  AccountDesk desk(server);
  if (ice_servers) {
    // The account API's per-session answer gives the same servers.
    desk.answer_ice_servers_with([answer = Json{{"ice_servers", *ice_servers}}.dump()] { return HttpAnswer::json(200, answer); });
  }
  RendezvousRelay relay(server, desk, ice_servers.value_or(loopback_stun_servers()));
  std::cout << "listening " << server.server_url();
  if (options.tls) std::cout << " " << server.ca_file().string();
  std::cout << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stop") {
      server.stop();
      std::cout << "stopped" << std::endl;
    } else if (line == "start") {
      server.start();
      std::cout << "listening " << server.server_url() << std::endl;
    }
  }
  return 0;
}
