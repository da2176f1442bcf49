#include "storage/settings/server_address.hpp"

#include <gtest/gtest.h>

namespace ovindra::storage::settings {
namespace {

TEST(ServerAddress, NormalisesAcceptedAddresses) {
  const struct {
    const char* input;
    ServerAddress expected;
  } cases[] = {
      {"HTTPS://Server:3477/",
       {"https://server:3477", "https://server:3477/api/v1", "wss://server:3477/api/v1/ws", "server:3477"}},
      {"https://server:443", {"https://server", "https://server/api/v1", "wss://server/api/v1/ws", "server"}},
      {"https://server:3477///",
       {"https://server:3477", "https://server:3477/api/v1", "wss://server:3477/api/v1/ws", "server:3477"}},
      {" \u00A0https://server:3477\n",
       {"https://server:3477", "https://server:3477/api/v1", "wss://server:3477/api/v1/ws", "server:3477"}},
      {"http://localhost:3477",
       {"http://localhost:3477", "http://localhost:3477/api/v1", "ws://localhost:3477/api/v1/ws", "localhost:3477"}},
      {"http://127.1:3477",
       {"http://127.0.0.1:3477", "http://127.0.0.1:3477/api/v1", "ws://127.0.0.1:3477/api/v1/ws", "127.0.0.1:3477"}},
      {"http://[0:0::1]:80", {"http://[::1]", "http://[::1]/api/v1", "ws://[::1]/api/v1/ws", "[::1]"}},
      {"https://[2001:DB8:0:0:1:0:0:1]:3477",
       {"https://[2001:db8::1:0:0:1]:3477", "https://[2001:db8::1:0:0:1]:3477/api/v1",
        "wss://[2001:db8::1:0:0:1]:3477/api/v1/ws", "[2001:db8::1:0:0:1]:3477"}},
      {"https://0x7f.0.0.010", {"https://127.0.0.8", "https://127.0.0.8/api/v1", "wss://127.0.0.8/api/v1/ws", "127.0.0.8"}},
      {"https://B\u00FCcher.Example:3477",
       {"https://xn--bcher-kva.example:3477", "https://xn--bcher-kva.example:3477/api/v1",
        "wss://xn--bcher-kva.example:3477/api/v1/ws", "xn--bcher-kva.example:3477"}},
  };
  for (const auto& c : cases) {
    auto address = parse_server_url(c.input);
    ASSERT_TRUE(address) << c.input << ": " << address.error().text();
    EXPECT_EQ(*address, c.expected) << c.input;
  }
}

TEST(ServerAddress, RefusesOtherForms) {
  const struct {
    const char* input;
    const char* key;
  } cases[] = {
      {"http://192.168.1.20:3477", "serverUrlInsecure"},
      {"http://127.0.0.2", "serverUrlInsecure"},
      {"http://localhost.example:3477", "serverUrlInsecure"},
      {"wss://server:3477", "serverUrl"},
      {"server:3477", "serverUrl"},
      {"https://server:3477/api", "serverUrl"},
      {"https://server:3477?x=1", "serverUrl"},
      {"https://server:3477?", "serverUrl"},
      {"https://server:3477#", "serverUrl"},
      {"https://user@server:3477", "serverUrl"},
      {"https://user:secret@server:3477", "serverUrl"},
      {"https://server:65536", "serverUrl"},
      {"https://300.1.1.1", "serverUrl"},
      {"https://exa mple.com", "serverUrl"},
      {"https://", "serverUrl"},
      {"", "serverUrl"},
  };
  for (const auto& c : cases) {
    auto address = parse_server_url(c.input);
    ASSERT_FALSE(address) << c.input;
    EXPECT_EQ(address.error().key(), std::optional<std::string>(c.key)) << c.input;
  }
  EXPECT_EQ(parse_server_url("wss://server").error().text(), "Server address must look like https://server:port");
  EXPECT_EQ(parse_server_url("http://10.0.0.1").error().text(), "Server address must start with https://");
}

}  // namespace
}  // namespace ovindra::storage::settings
