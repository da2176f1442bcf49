/*
 * Tests the HTTP client of the account service against a local server double: what a request looks
 * like on the wire, how a reply becomes a record and how a failure becomes an error. A test
 * installs an answer with on_http, runs a call to its end through run_sync and then looks at the
 * result and, where it matters, at the requests the server recorded. Errors are either HTTP
 * statuses with a code or network failures, and the latter include replies that arrive but do not
 * hold the expected record. The last two tests need no server and check the parsing of a delay and
 * the cleaning of device texts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "run_sync.hpp"
#include "server/api/api_client.hpp"
#include "server/endpoints.hpp"
#include "support/rendezvous_double.hpp"
#include "support/test_ca.hpp"
#include "support/temp_folder.hpp"

namespace ovindra::server::api {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::HttpExchange;
using testing::RendezvousDouble;

// The member named extra shows that unknown fields in a reply do no harm.
constexpr auto kRegistered =
    R"({"device_id":"d-1","remote_id":"123456789","access_token":"at-1","access_token_expires_in":900,"refresh_token":"rt-1","extra":1})";

class ApiTest : public ::testing::Test {
 protected:
  // Each call makes a separate client, so a test about a connection kept between requests has to
  // hold on to a single one.
  std::shared_ptr<ApiClient> client(RendezvousDouble& server, ApiLimits limits = {}) {
    auto made = ApiClient::create(server.server_url() + "/api/v1", "0.2.0", limits);
    EXPECT_TRUE(made);
    return *made;
  }

  testing::SyncRunner run_sync;
  RendezvousDouble server_{{}};
};

TEST_F(ApiTest, RegistersWithTheRecordInOrderAndNoAuthorization) {
  server_.on_http([](const HttpExchange&) { return HttpAnswer::json(201, kRegistered); });
  auto api = client(server_);
  auto reply = run_sync(api->register_device({.device_name = "Büro", .os_version = "Debian GNU/Linux 12", .client_version = "0.2.0"}));
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->device_id, "d-1");
  EXPECT_EQ(reply->remote_id, "123456789");
  EXPECT_EQ(reply->access_token_expires_in, 900u);
  EXPECT_EQ(reply->refresh_token, "rt-1");

  const auto sent = server_.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/v1/devices/register");
  EXPECT_EQ(sent.content_type, "application/json");
  EXPECT_EQ(sent.user_agent, "Zelvora/0.2.0 (linux)");
  EXPECT_EQ(sent.authorization, "");
  // Compared as text, so the field order is part of the check. The client adds platform by itself,
  // and the umlaut goes out as plain UTF-8, not as an escape.
  EXPECT_EQ(sent.body,
            R"({"device_name":"Büro","platform":"linux","os_version":"Debian GNU/Linux 12","client_version":"0.2.0"})");
}

TEST_F(ApiTest, RefreshesAndStoresSettingsAndAsksForIceServers) {
  server_.on_http([](const HttpExchange& request) {
    if (request.target == "/api/v1/auth/refresh")
      return HttpAnswer::json(200, R"({"access_token":"at-2","access_token_expires_in":60,"refresh_token":"rt-2"})");
    if (request.target.starts_with("/api/v1/ice-servers"))
      return HttpAnswer::json(200, R"({"ice_servers":[{"urls":["stun:s:3478"]},{"urls":["turn:t"],"username":"9:u","credential":"c"}],"expires_in":null})");
    // The settings call gets a page that is not JSON and must still succeed, so its body may not
    // be parsed as a record.
    HttpAnswer html;
    html.body = "<html>stored</html>";
    return html;
  });
  auto api = client(server_);
  auto tokens = run_sync(api->refresh("rt-1"));
  ASSERT_TRUE(tokens) << tokens.error().text();
  EXPECT_EQ(tokens->access_token, "at-2");
  EXPECT_EQ(tokens->refresh_token, "rt-2");
  ASSERT_TRUE(run_sync(api->update_device_settings("at-2", false)));
  // The blank, the slash and the ampersand would change the meaning of the query if sent as they
  // are; they must arrive as %20, %2F and %26.
  auto servers = run_sync(api->ice_servers("at-2", "s 1/&"));
  ASSERT_TRUE(servers) << servers.error().text();
  ASSERT_EQ(servers->ice_servers.size(), 2u);
  EXPECT_EQ(servers->ice_servers[1].credential, "c");
  // A lifetime of null reads as absent and does not make the record invalid.
  EXPECT_FALSE(servers->expires_in);

  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, R"({"refresh_token":"rt-1"})");
  EXPECT_EQ(sent[0].authorization, "");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].target, "/api/v1/devices/me/settings");
  EXPECT_EQ(sent[1].authorization, "Bearer at-2");
  EXPECT_EQ(sent[1].body, R"({"allow_incoming":false})");
  EXPECT_EQ(sent[2].method, "GET");
  EXPECT_EQ(sent[2].target, "/api/v1/ice-servers?session_id=s%201%2F%26");
  EXPECT_EQ(sent[2].authorization, "Bearer at-2");
  // One connection carried all three.
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(ApiTest, TurnsErrorRepliesIntoTheirErrors) {
  struct Case {
    std::string what;
    unsigned status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string api_text;
    std::string account_text;
  };
  // api_text is the error's own text, account_text what from_api_error makes of it. Without a code
  // in the body the status supplies one, as in http_502. For a 429 the status outweighs the code,
  // so device_blocked still means a rate limit. A Retry-After that is missing or holds a date
  // gives 60 s, while 0 stays 0.
  const std::vector<Case> cases = {
      {"429 with a delay in spaces", 429, {{"Retry-After", "  120 "}}, "", "HTTP 429 http_429", "rate limited for 120s"},
      {"429 without a delay", 429, {}, "", "HTTP 429 http_429", "rate limited for 60s"},
      {"429 with a date", 429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", "HTTP 429 http_429", "rate limited for 60s"},
      {"429 with zero", 429, {{"Retry-After", "0"}}, "", "HTTP 429 http_429", "rate limited for 0s"},
      {"429 that says blocked", 429, {}, R"({"error":{"code":"device_blocked"}})", "HTTP 429 device_blocked", "rate limited for 60s"},
      {"403 blocked", 403, {}, R"({"error":{"code":"device_blocked","message":"no"}})", "HTTP 403 device_blocked", "device blocked"},
      {"400 enrollment", 400, {}, R"({"error":{"code":"invalid_enrollment_key"}})", "HTTP 400 invalid_enrollment_key",
       "registration needs an enrollment key"},
      {"401 token", 401, {}, R"({"error":{"code":"invalid_token"}})", "HTTP 401 invalid_token", "rejected: invalid_token"},
      {"502 page", 502, {{"Content-Type", "text/html"}}, "<html><body>Bad Gateway</body></html>", "HTTP 502 http_502",
       "rejected: http_502"},
      {"error body without a code", 400, {}, R"({"error":{"message":"x"}})", "HTTP 400 http_400", "rejected: http_400"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that no recorded request or open connection carries over.
    RendezvousDouble server({});
    server.on_http([&](const HttpExchange&) {
      HttpAnswer answer;
      answer.status = c.status;
      answer.headers = c.headers;
      answer.body = c.body;
      return answer;
    });
    auto reply = run_sync(client(server)->refresh("rt"));
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error().text(), c.api_text) << c.what;
    EXPECT_EQ(AccountError::from_api_error(reply.error()).text(), c.account_text) << c.what;
  }
}

TEST_F(ApiTest, FollowsNoRedirect) {
  server_.on_http([&](const HttpExchange& request) {
    // Other targets get a full reply, so a client that followed the redirect would show up through
    // a second request.
    if (request.target != "/api/v1/auth/refresh") return HttpAnswer::json(200, kRegistered);
    HttpAnswer moved;
    moved.status = 307;
    moved.headers.emplace_back("Location", server_.server_url() + "/elsewhere");
    return moved;
  });
  auto reply = run_sync(client(server_)->refresh("rt"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "HTTP 307 http_307");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ApiTest, TakesABodyThatIsNotTheRecordForANetworkFailure) {
  struct Case {
    std::string what;
    std::string body;
  };
  // These bodies come with status 200, yet count as network failures and not as HTTP errors. The
  // third holds a complete record followed by one more letter, so the parser has to read to the
  // end of the text.
  const std::vector<Case> cases = {
      {"no refresh token", R"({"access_token":"a","access_token_expires_in":1})"},
      {"the lifetime under another name", R"({"access_token":"a","expires_in":1,"refresh_token":"r"})"},
      {"text after the record", R"({"access_token":"a","access_token_expires_in":1,"refresh_token":"r"} x)"},
      {"not JSON", "<html>"},
  };
  for (const auto& c : cases) {
    server_.on_http([&](const HttpExchange&) { return HttpAnswer::json(200, c.body); });
    auto reply = run_sync(client(server_)->refresh("rt-secret"));
    ASSERT_FALSE(reply) << c.what;
    ASSERT_TRUE(std::holds_alternative<ApiError::Network>(reply.error().kind)) << c.what;
    EXPECT_TRUE(reply.error().text().starts_with("network: the reply is not the expected record: ")) << reply.error().text();
  }
  server_.on_http([](const HttpExchange&) {
    return HttpAnswer::json(200, R"({"ice_servers":[{"urls":"stun:one"}]})");
  });
  auto servers = run_sync(client(server_)->ice_servers("at", "s"));
  ASSERT_FALSE(servers);
  // The text names the path to the offending value: urls of the first entry is a string where a
  // list is expected.
  EXPECT_EQ(servers.error().text(), "network: the reply is not the expected record: reply.ice_servers[0].urls: expected an array");
}

TEST_F(ApiTest, GivesUpOnASlowServerAtTheLimit) {
  server_.on_http([](const HttpExchange&) {
    HttpAnswer late = HttpAnswer::json(200, kRegistered);
    // Ten times the client's limit of 300 ms. The 2 s bound below lies between the two, so it
    // holds only if the client gives up by itself.
    late.delay = 3s;
    return late;
  });
  const auto started = std::chrono::steady_clock::now();
  auto reply = run_sync(client(server_, {.request = 300ms, .connect = 300ms})->refresh("rt"));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(std::holds_alternative<ApiError::Network>(reply.error().kind));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(ApiTest, RefusesAnOversizedReply) {
  const std::string huge(300 * 1024, ' ');
  // The raw reply carries no Content-Length and ends with the connection, so its size shows only
  // while reading. The body would not pass as a token record either, so the expected text also
  // proves that the size is checked before the content.
  for (bool announced : {true, false}) {
    server_.on_http([&](const HttpExchange&) {
      if (announced) return HttpAnswer::json(200, "{}" + huge);
      HttpAnswer raw;
      raw.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}" + huge;
      return raw;
    });
    auto reply = run_sync(client(server_)->refresh("rt"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "network: the reply body is too large") << announced;
  }
}

TEST_F(ApiTest, SendsAgainWhenTheServerClosedAKeptConnection) {
  server_.on_http([](const HttpExchange&) {
    HttpAnswer once = HttpAnswer::json(200, R"({"access_token":"a","access_token_expires_in":1,"refresh_token":"r"})");
    once.close_after = true;
    return once;
  });
  auto api = client(server_);
  ASSERT_TRUE(run_sync(api->refresh("rt")));
  // Leaves time for the close to reach the client, whose kept connection is then dead when the
  // second call starts. That call must go out on a new connection without reporting an error.
  std::this_thread::sleep_for(50ms);
  auto second = run_sync(api->refresh("rt"));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST(ApiTls, TrustsOnlyTheAuthorityItIsGiven) {
  testing::SyncRunner run_sync;
  testing::TempFolder folder;
  // The two servers keep their certificates in separate folders, so the authority named below
  // vouches for the first one only.
  RendezvousDouble trusted({.tls = true, .folder = folder.path() / "trusted"});
  RendezvousDouble stranger({.tls = true, .folder = folder.path() / "stranger"});
  for (auto* server : {&trusted, &stranger})
    server->on_http([](const HttpExchange&) { return HttpAnswer::json(201, kRegistered); });
  // The process's TLS client reads its trust once, at its first use.
  ::setenv("SSL_CERT_FILE", trusted.ca_file().c_str(), 1);

  // A test that uses TLS earlier in the same process would make the variable come too late.
  auto api = ApiClient::create(trusted.server_url() + "/api/v1", "0.2.0");
  ASSERT_TRUE(api);
  auto registered = run_sync((*api)->register_device({}));
  ASSERT_TRUE(registered) << registered.error().text();

  auto other = ApiClient::create(stranger.server_url() + "/api/v1", "0.2.0");
  ASSERT_TRUE(other);
  auto refused = run_sync((*other)->register_device({}));
  ASSERT_FALSE(refused);
  const auto* network = std::get_if<ApiError::Network>(&refused.error().kind);
  ASSERT_NE(network, nullptr);
  // The certificate flag sets a refused certificate apart from other network failures, such as a
  // timeout.
  EXPECT_TRUE(network->certificate) << network->text;
  EXPECT_EQ(AccountError::from_api_error(refused.error()).text(), "network: " + network->text);
  // The handshake fails before the request is sent, so this server must have recorded nothing.
  EXPECT_TRUE(stranger.requests().empty());
  ::unsetenv("SSL_CERT_FILE");
}

TEST(RetryAfter, ReadsWholeSecondsOnly) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  // Blanks and tabs around the number and a leading plus are accepted. 18446744073709551615 is the
  // largest unsigned 64-bit value; one more gives nothing instead of wrapping round. A fraction, a
  // date or stray bytes after the digits spoil the whole value, so 1.5 is not read as 1.
  const std::vector<Case> cases = {
      {"120", 120}, {" \t7\t ", 7}, {"+5", 5}, {"0", 0}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"", std::nullopt}, {"1.5", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"5\x01", std::nullopt}, {"5\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.value), c.seconds) << c.value;
}

TEST(DeviceDescription, CleansWhatTheServerIsShown) {
  struct Case {
    std::string name, os, version;
    std::string device_name, os_version, client_version;
  };
  const std::string hundred = std::string(70, 'a') + std::string(30, 'b');
  // Control characters and invisible direction marks are dropped, and a version also loses blanks
  // and parentheses. Names and systems are cut to 64 and versions to 32. What ends up empty
  // becomes Computer, linux or 0. Cutting comes before trimming: 62 x, two blanks and yz are cut
  // to 64, and the two blanks now at the end are trimmed, which leaves the 62 x.
  const std::vector<Case> cases = {
      {"Büro-PC", "Debian GNU/Linux 12 (bookworm)", "0.2.0-beta+build.5", "Büro-PC", "Debian GNU/Linux 12 (bookworm)",
       "0.2.0-beta+build.5"},
      {"\x01\u200e\u202e\t", "", "1.0 (x64)", "Computer", "linux", "1.0x64"},
      {hundred, " os ", "", std::string(64, 'a'), "os", "0"},
      {std::string(62, 'x') + "  yz", "\u2066x\u2069", std::string(40, '9'), std::string(62, 'x'), "x", std::string(32, '9')},
  };
  for (const auto& c : cases) {
    const DeviceDescription description(c.name, c.os, c.version);
    EXPECT_EQ(description.device_name, c.device_name) << c.name;
    EXPECT_EQ(description.os_version, c.os_version) << c.os;
    EXPECT_EQ(description.client_version, c.client_version) << c.version;
  }
}

}  // namespace
}  // namespace ovindra::server::api
