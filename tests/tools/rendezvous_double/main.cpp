// rendezvous-double: the tests' own rendezvous server as a program, for tests that start it in a
// network namespace of their own and point programs at it.
//
//   rendezvous-double --listen 10.0.0.1:3477 [--tls --folder DIR]
//
// It prints one line once it listens: "listening <server address> [<CA file>]" (with --tls the
// CA to trust through SSL_CERT_FILE lies in DIR), registers every device that signs up, relays
// sessions between the devices that are online, and ends at the end of standard input.

#include <iostream>
#include <string>

#include "support/rendezvous_double.hpp"
#include "support/rendezvous_relay.hpp"
#include "support/rendezvous_script.hpp"

int main(int argc, char** argv) {
  using namespace ovindra::testing;
  DoubleOptions options;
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
    } else {
      std::cerr << "usage: rendezvous-double --listen ADDRESS:PORT [--tls --folder DIR]\n";
      return 2;
    }
  }
  RendezvousDouble server(options);
  AccountDesk desk(server);
  RendezvousRelay relay(server, desk);
  std::cout << "listening " << server.server_url();
  if (options.tls) std::cout << " " << server.ca_file().string();
  std::cout << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
