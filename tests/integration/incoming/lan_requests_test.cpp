// Requests over the LAN to the headless driver as host, from viewers that the test scripts,
// inside a network namespace of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "integration/session/session_harness_test.hpp"
#include "support/scripted_viewer.hpp"

namespace ovindra::incoming_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const std::string kViewerId = "222333444";

Json reject(const char* reason) { return {{"type", "reject"}, {"reason", reason}}; }

class LanRequests : public testing::SessionHarnessTest {
 protected:
  void SetUp() override {
    SessionHarnessTest::SetUp();
    ASSERT_EQ(network_.problem(), "");
  }
  void TearDown() override {
    harness_.reset();
    for (int socket : held_ports_) ::close(socket);
    SessionHarnessTest::TearDown();
  }

  // The driver as host, with these settings; its listener's port once it listens.
  std::optional<std::uint16_t> start_host(const Json& settings = Json::object()) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "settings.json") << settings.dump();
    start_harness({{"OVINDRA_HARNESS_LAN_LISTENER", "1"}}, network_.launcher(0));
    const Json lan = lan_status();
    return lan["port"].is_null() ? std::nullopt : std::optional<std::uint16_t>(lan["port"].get<std::uint16_t>());
  }

  // The listener's status once it has set it.
  Json lan_status() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      Json lan = call("get_device_overview")["result"]["lan"];
      if (!lan["port"].is_null() || !lan["error"].is_null() || std::chrono::steady_clock::now() > deadline) return lan;
      std::this_thread::sleep_for(20ms);
    }
  }

  // A program of the namespace listening on the port, as another program would.
  void hold_port(std::uint16_t port) {
    const int socket = network_.socket(0, SOCK_STREAM);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << port;
    ASSERT_EQ(::listen(socket, 4), 0);
    held_ports_.push_back(socket);
  }

  std::unique_ptr<ScriptedViewer> viewer(const std::string& source = "127.0.0.1") {
    return std::make_unique<ScriptedViewer>(network_, source, port_);
  }

  Json session() { return call("get_session")["result"]; }
  Json pending() { return session_in("awaitingApproval"); }
  // The session's history entry, once written.
  Json history_entry() {
    Json history;
    session_when([&](const Json&) { return !(history = call("list_history")["result"]).empty(); });
    return history.empty() ? Json() : history[0];
  }

  std::string log_text() const {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(data_dir() / "logs")) {
      std::ifstream in(file.path());
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }
  // How often the log holds `text` once `at_least` lines hold it (or the time is up).
  std::size_t log_count(const std::string& text, std::size_t at_least = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      const std::string log = log_text();
      std::size_t count = 0;
      for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
      if (count >= at_least || std::chrono::steady_clock::now() > deadline) return count;
      std::this_thread::sleep_for(50ms);
    }
  }

  lan_test::LanNetwork network_{1};
  std::vector<int> held_ports_;
  std::uint16_t port_ = 0;
};

// Each request test starts with a host that listens on the default port.
class LanRequest : public LanRequests {
 protected:
  void start(const Json& settings = Json::object()) {
    const auto port = start_host(settings);
    ASSERT_TRUE(port);
    port_ = *port;
  }
};

TEST_F(LanRequests, ThePortSearchTakesTheNextFreePortOrReportsTheLastError) {
  struct Case {
    std::uint16_t preferred;
    std::vector<std::uint16_t> taken;
    std::optional<std::uint16_t> bound;
    std::size_t tries_logged;
  };
  std::vector<std::uint16_t> ten;
  for (std::uint16_t port = 48000; port < 48010; ++port) ten.push_back(port);
  const Case cases[] = {
      {47800, {47800}, 47801, 1},
      {48000, ten, std::nullopt, 10},
      {65530, {65530, 65531, 65532, 65533, 65534, 65535}, std::nullopt, 6},  // never beyond 65535
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    for (auto port : c.taken) hold_port(port);
    const auto bound = start_host({{"lanPort", c.preferred}});
    EXPECT_EQ(bound, c.bound);
    const Json lan = lan_status();
    if (c.bound) {
      EXPECT_EQ(lan["error"], nullptr);
      EXPECT_EQ(lan["discoverable"], true);
    } else {
      EXPECT_EQ(lan["error"], "Incoming connections are unavailable: Address already in use (errno 98)");
      EXPECT_EQ(lan["discoverable"], false);
      EXPECT_EQ(log_count("cannot start the LAN listener: Address already in use (errno 98)"), 1u);
    }
    EXPECT_EQ(log_count("signaling port is in use, trying the next one", c.tries_logged), c.tries_logged);

    harness_.reset();
    for (int socket : held_ports_) ::close(socket);
    held_ports_.clear();
    std::filesystem::remove_all(root_ / "data");
  }
}

TEST_F(LanRequest, TheAdmissionLimitRefusesTheSixthFromOneAddressAndTheThirtyFirstInAll) {
  start();
  // Admitted callers that say nothing hear nothing for ten seconds.
  std::vector<std::unique_ptr<ScriptedViewer>> admitted;
  for (int i = 0; i < 5; ++i) admitted.push_back(viewer("127.0.0.1"));
  auto sixth = viewer("127.0.0.1");
  EXPECT_EQ(sixth->read(5s), reject("busy"));
  EXPECT_TRUE(sixth->closed(5s));
  EXPECT_EQ(log_count("too many connection requests: refused address=127.0.0.1:"), 1u);

  // Others are still admitted, up to thirty in all.
  for (int address = 2; address <= 6; ++address)
    for (int i = 0; i < 5; ++i) admitted.push_back(viewer("127.0.0." + std::to_string(address)));
  auto thirty_first = viewer("127.0.0.7");
  EXPECT_EQ(thirty_first->read(5s), reject("busy"));
  EXPECT_EQ(log_count("reason=Total"), 1u);
  EXPECT_EQ(log_count("reason=Address"), 1u);
  for (auto& caller : admitted) EXPECT_FALSE(caller->read(10ms));
}

TEST_F(LanRequest, AFloodOfRefusedConnectionsIsCountedRatherThanLoggedOneByOne) {
  start();
  std::vector<std::unique_ptr<ScriptedViewer>> admitted;
  for (int i = 0; i < 5; ++i) admitted.push_back(viewer("127.0.0.1"));
  constexpr int kFlood = 300;
  const auto flood_began = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) {
    auto caller = viewer("127.0.0.1");
    caller->send(hello(kViewerId, "flood"));
    ASSERT_EQ(caller->read(5s), reject("busy")) << i;  // each still hears why
  }

  // The first refusal as it always was; the rest in counts, the last one written by a timer.
  const std::regex count_line("too many connection requests: refused reason=Address count=([0-9]+)");
  int counted = 0;
  std::size_t count_lines = 0;
  for (const auto give_up = std::chrono::steady_clock::now() + 5s;
       counted < kFlood - 1 && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(50ms)) {
    const std::string log = log_text();
    counted = 0;
    count_lines = 0;
    for (std::sregex_iterator at(log.begin(), log.end(), count_line), end; at != end; ++at, ++count_lines)
      counted += std::stoi((*at)[1]);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood_began);
  EXPECT_EQ(counted, kFlood - 1);
  EXPECT_LE(count_lines, static_cast<std::size_t>(seconds.count()) + 1);
  EXPECT_EQ(log_count("too many connection requests: refused address=127.0.0.1:"), 1u);
  EXPECT_EQ(log_count("incoming connection address="), 6u);
  EXPECT_EQ(log_count("kind=reject"), 1u);
  EXPECT_LE(log_count("kind=hello", 0), 1u);  // the callers' hellos reach no record either
}

TEST_F(LanRequest, ACallerThatDoesNotIntroduceItselfIsRefusedAsABadRequest) {
  start();
  auto silent = viewer("127.0.0.2");
  const auto connected = std::chrono::steady_clock::now();
  auto offering = viewer("127.0.0.3");
  offering->send({{"type", "offer"}, {"sdp", "v=0"}});
  EXPECT_EQ(offering->read(5s), reject("badRequest"));
  EXPECT_TRUE(offering->closed(5s));

  EXPECT_EQ(silent->read(15s), reject("badRequest"));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 9500ms);
  EXPECT_TRUE(silent->closed(5s));
  EXPECT_EQ(log_count("incoming connection did not introduce itself", 2), 2u);
  EXPECT_EQ(session(), nullptr);
}

TEST_F(LanRequest, HellosThatFailTheChecksAreRefusedInTheirOrder) {
  start();
  const struct {
    Json hello;
    const char* reason;
  } cases[] = {
      {hello(kViewerId, "Desk", other_id(), 2), "incompatible"},  // the protocol is checked first
      {hello(kViewerId, "Desk", other_id()), "wrongId"},
      {hello(own_id_, "Desk", own_id_), "badRequest"},
      {hello(own_id_, "Desk"), "badRequest"},
  };
  int source = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto caller = viewer("127.0.0." + std::to_string(source++));
    caller->send(c.hello);
    EXPECT_EQ(caller->read(5s), reject(c.reason));
    EXPECT_TRUE(caller->closed(5s));
  }
  EXPECT_EQ(log_count("incompatible protocol version address=127.0.0.10:"), 1u);
  EXPECT_EQ(log_count("a peer used this device's own ID", 2), 2u);
  EXPECT_EQ(session(), nullptr);
}

TEST_F(LanRequest, MalformedFramesEndTheConnectionAndTheNextCallerIsServed) {
  start();
  const auto frame = [](const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)} +
           text;
  };
  const struct {
    const char* name;
    std::string bytes;
    std::optional<Json> answer;  // none: the connection closes without a word
  } cases[] = {
      {"length 0", std::string(4, '\0'), std::nullopt},
      {"length above 65536", std::string("\x00\x01\x00\x01", 4) + std::string(100, 'x'), std::nullopt},
      {"cut short", frame(hello(kViewerId, "Desk").dump()).substr(0, 30), std::nullopt},
      {"not JSON", frame("hello, host"), std::nullopt},
      {"an array of numbers", frame("[1,2,3]"), std::nullopt},
      {"an array of another kind", frame(R"(["offer","v=0"])"), reject("badRequest")},
      {"a hello with a number for an ID", frame(R"({"type":"hello","protocol":1,"remoteId":222333444,"name":"x"})"),
       std::nullopt},
  };
  int source = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller = viewer("127.0.0." + std::to_string(source++));
    caller->send_bytes(c.bytes);
    caller->stop_sending();
    if (c.answer) {
      EXPECT_EQ(caller->read(5s), *c.answer);
    }
    EXPECT_TRUE(caller->closed(5s));
  }
  EXPECT_EQ(session(), nullptr);

  auto caller = viewer("127.0.0.2");
  caller->send(hello(kViewerId, "Desk"));
  EXPECT_EQ(pending()["phase"], "awaitingApproval");
}

TEST_F(LanRequest, WithIncomingConnectionsTurnedOffARequestLeavesNoSessionAndNoHistory) {
  start({{"allowIncoming", false}});
  auto caller = viewer();
  caller->send(hello(kViewerId, "Desk", own_id_));
  EXPECT_EQ(caller->read(5s), reject("disabled"));
  EXPECT_TRUE(caller->closed(5s));
  EXPECT_EQ(session(), nullptr);
  EXPECT_EQ(call("list_history")["result"], Json::array());
  EXPECT_EQ(log_count("rejecting request: incoming connections are turned off"), 1u);
}

TEST_F(LanRequest, ARequestWhileAnotherAwaitsTheDecisionIsBusy) {
  start();
  auto first = viewer("127.0.0.2");
  first->send(hello(kViewerId, "Desk\aPC", own_id_));
  const Json asked = pending();
  EXPECT_EQ(asked["peer"], (Json{{"remoteId", kViewerId}, {"name", "DeskPC"}, {"address", "127.0.0.2"}}));
  EXPECT_EQ(asked["viaServer"], false);

  auto second = viewer("127.0.0.3");
  second->send(hello("333444555", "Laptop"));
  EXPECT_EQ(second->read(5s), reject("busy"));
  EXPECT_EQ(session()["id"], asked["id"]);
  EXPECT_EQ(session()["phase"], "awaitingApproval");
  EXPECT_FALSE(first->read(10ms));
}

TEST_F(LanRequest, AnAcceptedRequestIsAnsweredWithThisComputersIdAndName) {
  start({{"computerName", "Front desk"}});
  auto caller = viewer();
  caller->send(hello(kViewerId, "\a\b\x1b", own_id_));  // a name of control characters only is no name
  const Json asked = pending();
  EXPECT_EQ(asked["peer"]["name"], nullptr);
  EXPECT_EQ(asked["approvalInWindow"], true);
  const auto window = std::find_if(harness_->others().begin(), harness_->others().end(),
                                   [](const Json& line) { return line.value("shell", "") == "openApproval"; });
  ASSERT_NE(window, harness_->others().end());
  EXPECT_EQ((*window)["title"], "Zelvora — ulanish soʻrovi");
  EXPECT_GE(asked["decisionDeadlineMs"].get<std::int64_t>() - asked["createdAtMs"].get<std::int64_t>(), 30000);

  const Json answer =
      call("respond_to_request", {{"sessionId", asked["id"]}, {"accept", true}, {"allowControl", true}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(caller->read(5s), (Json{{"type", "accept"}, {"remoteId", own_id_}, {"name", "Front desk"}}));
  // Then the host session makes its offer.
  const auto offer = caller->read(10s);
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["type"], "offer");
  EXPECT_EQ((*offer)["sdp"].get<std::string>().rfind("v=0\r\n", 0), 0u);
  session_in("negotiating");
  const auto published = changes();
  const auto decided = std::find_if(published.begin(), published.end(),
                                    [](const Json& change) { return change["phase"] == "negotiating"; });
  ASSERT_NE(decided, published.end());
  EXPECT_EQ((*decided)["controlAllowed"], true);
}

TEST_F(LanRequest, NoDecisionWithinThirtySecondsTimesOutAndIsRecordedAsCancelled) {
  start();
  auto caller = viewer();
  caller->send(hello(kViewerId, "Desk"));
  pending();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(caller->read(40s), reject("timeout"));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 29s);
  EXPECT_TRUE(caller->closed(5s));
  EXPECT_EQ(ended_session()["end"], Json({{"kind", "timeout"}}));
  EXPECT_EQ(history_entry()["outcome"], "cancelled");
}

TEST_F(LanRequest, TheRequestersByeEndsItWithNothingSentAndIsRecordedAsCancelled) {
  start();
  auto caller = viewer();
  caller->send(hello(kViewerId, "Desk"));
  pending();
  caller->send({{"type", "bye"}, {"reason", "ended"}});
  EXPECT_EQ(ended_session()["end"], Json({{"kind", "cancelled"}}));
  EXPECT_TRUE(caller->closed(5s));  // and nothing before the close
  const Json entry = history_entry();
  EXPECT_EQ(entry["outcome"], "cancelled");
  EXPECT_EQ(entry["direction"], "incoming");
  EXPECT_EQ(entry["remoteId"], kViewerId);
}

}  // namespace
}  // namespace ovindra::incoming_test
