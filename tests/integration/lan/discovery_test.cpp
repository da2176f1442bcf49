#include <signal.h>

#include <gtest/gtest.h>

#include "support/lan_network.hpp"

namespace ovindra::lan_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::vector<std::string> probe(std::vector<std::string> args) {
  args.insert(args.begin(), LAN_PROBE);
  return args;
}

// Debian's interpreter, which has the zeroconf package, whatever else is first on the path.
std::vector<std::string> zeroconf(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", ZEROCONF_PEER});
  return args;
}

std::vector<std::string> unicast_query(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", UNICAST_QUERY});
  return args;
}

std::vector<std::string> multicast_query(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", MULTICAST_QUERY});
  return args;
}

constexpr const char* kOffLink = "198.51.100.7";

// Three computers on one LAN: 192.0.2.1, 192.0.2.2 and 192.0.2.3.
class LanNetworkDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(network_.problem(), ""); }

  // Starts a program in computer i and waits for its first line holding `ready`.
  std::unique_ptr<test::ChildProcess> start(int i, std::vector<std::string> argv, const std::string& ready) {
    auto process = network_.start(i, std::move(argv));
    const auto lines = wait_for_lines(*process, ready, 1, 10s);
    EXPECT_EQ(lines.size(), 1u) << "no " << ready << " from " << process->output() << process->errors();
    return process;
  }

  // Runs a look-up in computer i to its end; its result line.
  Json look_up(int i, std::vector<std::string> args) {
    const std::string result = args.front() == "find" ? "found" : "duplicates";
    auto process = network_.start(i, probe(std::move(args)));
    EXPECT_EQ(process->wait_for(20s), 0) << process->output() << process->errors();
    auto lines = lines_with(*process, result);
    return lines.empty() ? Json() : lines.back();
  }

  // Computer 1 also holds an address of another network, which computer 0 can route back to.
  void add_off_link_address() {
    ASSERT_EQ(run({"ip", "-n", network_.computer(1), "addr", "add", std::string(kOffLink) + "/32", "dev",
                   network_.interface(1)}),
              "");
    ASSERT_EQ(run({"ip", "-n", network_.computer(0), "route", "add", std::string(kOffLink) + "/32", "via",
                   LanNetwork::address(1)}),
              "");
  }

  // Multicast queries for computer 0's instance from computer 1, sent from `from`; the number of
  // answers computer 0 multicast.
  int multicast_answers(const std::string& from, int count, int spacing_ms) {
    auto process = network_.start(1, multicast_query({from, LanNetwork::address(1), LanNetwork::address(0),
                                                      "123456789._ovindra._tcp.local.", std::to_string(count),
                                                      std::to_string(spacing_ms)}));
    EXPECT_EQ(process->wait_for(20s), 0) << process->errors();
    auto lines = lines_with(*process, "answers");
    return lines.empty() ? -1 : lines.back()["answers"].get<int>();
  }

  LanNetwork network_{3};
};

TEST_F(LanNetworkDiscovery, FindPeerFindsAnAdvertisedComputerWithinTheBrowseTime) {
  auto host = start(0, probe({"advertise", "47001", "Büro-PC", "123456789"}), "advertised");

  const Json found = look_up(1, {"find", "123456789", "4000"});
  EXPECT_EQ(found["found"], true);
  EXPECT_EQ(found["addresses"], Json::array({"192.0.2.1:47001"}));
  EXPECT_EQ(found["name"], "Büro-PC");
  EXPECT_LT(found["ms"].get<int>(), 4000);

  const Json other = look_up(1, {"find", "987654321", "1000"});
  EXPECT_EQ(other["found"], false);
  EXPECT_GE(other["ms"].get<int>(), 1000);
}

TEST_F(LanNetworkDiscovery, FindDuplicatesSeesASecondAdvertiserOfTheSameIdButNotItself) {
  auto first = start(0, probe({"advertise", "47001", "first", "123456789"}), "advertised");
  auto unrelated = start(1, probe({"advertise", "47001", "unrelated", "222333444"}), "advertised");

  // The third computer advertises the same ID itself while it looks.
  EXPECT_EQ(look_up(2, {"duplicates", "123456789", "3000"})["duplicates"], Json::array({"192.0.2.1"}));
  EXPECT_EQ(look_up(2, {"duplicates", "555666777", "1500"})["duplicates"], Json::array());
}

TEST_F(LanNetworkDiscovery, ZeroconfSeesOurRecordAndItsWithdrawal) {
  auto browser = start(1, zeroconf({"browse"}), "browsing");
  auto host = start(0, probe({"advertise", "47002", "Desk", "123456789", "222333444"}), "advertised");

  auto added = wait_for_lines(*browser, "added", 1, 10s);
  ASSERT_EQ(added.size(), 1u) << browser->output() << browser->errors();
  EXPECT_EQ(added[0], (Json{{"added", "123456789._ovindra._tcp.local."},
                            {"server", "ovindra-123456789.local."},
                            {"port", 47002},
                            {"addresses", {"192.0.2.1"}},
                            {"txt", {"id=123456789", "name=Desk", "v=1"}}}));

  // Advertising anew withdraws the first record before the second appears.
  ::kill(host->pid(), SIGUSR1);
  added = wait_for_lines(*browser, "added", 2, 10s);
  ASSERT_EQ(added.size(), 2u) << browser->output();
  EXPECT_EQ(added[1]["added"], "222333444._ovindra._tcp.local.");
  EXPECT_EQ(added[1]["txt"], Json::array({"id=222333444", "name=Desk", "v=1"}));
  auto removed = wait_for_lines(*browser, "removed", 1, 10s);
  ASSERT_EQ(removed.size(), 1u) << browser->output();
  EXPECT_EQ(removed[0]["removed"], "123456789._ovindra._tcp.local.");
  EXPECT_EQ(look_up(2, {"find", "123456789", "1500"})["found"], false);
  EXPECT_EQ(look_up(2, {"find", "222333444", "4000"})["found"], true);

  // Shutting down says goodbye.
  ::kill(host->pid(), SIGTERM);
  EXPECT_EQ(host->wait_for(10s), 0);
  removed = wait_for_lines(*browser, "removed", 2, 10s);
  ASSERT_EQ(removed.size(), 2u) << browser->output();
  EXPECT_EQ(removed[1]["removed"], "222333444._ovindra._tcp.local.");
}

TEST_F(LanNetworkDiscovery, FindPeerFindsAComputerThatZeroconfAdvertises) {
  auto other = start(0, zeroconf({"advertise", "555666777", "Zeroconf Box", "47005", "192.0.2.1"}), "registered");

  const Json found = look_up(1, {"find", "555666777", "4000"});
  EXPECT_EQ(found["found"], true);
  EXPECT_EQ(found["addresses"], Json::array({"192.0.2.1:47005"}));
  EXPECT_EQ(found["name"], "Zeroconf Box");
}

// A plain DNS query from an ordinary port gets a reply only from the responder's own link, with
// only the question it answers, and near the query's size: the responder reflects nothing to
// addresses elsewhere and amplifies nothing.
TEST_F(LanNetworkDiscovery, APlainQueryIsAnsweredOnlyOnTheLinkAndNotAmplified) {
  auto host = start(0, probe({"advertise", "47006", "Desk", "123456789"}), "advertised");
  add_off_link_address();

  auto ask = [&](const std::string& from, int padding) {
    auto process = network_.start(1, unicast_query({from, LanNetwork::address(0), "123456789._ovindra._tcp.local.",
                                                    std::to_string(padding)}));
    EXPECT_EQ(process->wait_for(10s), 0) << process->errors();
    auto lines = lines_with(*process, "sent");
    return lines.empty() ? Json() : lines.back();
  };
  const Json on_link = ask(LanNetwork::address(1), 12);
  ASSERT_TRUE(on_link["reply"].is_number()) << on_link;
  EXPECT_EQ(on_link["questions"], 1);
  EXPECT_LE(on_link["reply"].get<int>(), 2 * on_link["sent"].get<int>());

  EXPECT_TRUE(ask(kOffLink, 0)["reply"].is_null());
}

// Queries from the mDNS port are answered to the whole link, so only a sender on the link is
// answered at all: nobody elsewhere can make the responder speak.
TEST_F(LanNetworkDiscovery, AMulticastQueryFromOffTheLinkIsNotAnswered) {
  auto host = start(0, probe({"advertise", "47007", "Desk", "123456789"}), "advertised");
  add_off_link_address();
  EXPECT_EQ(multicast_answers(kOffLink, 1, 100), 0);
  EXPECT_EQ(multicast_answers(LanNetwork::address(1), 1, 100), 1);
}

// A flood of queries brings at most one answer a second, not one answer per query.
TEST_F(LanNetworkDiscovery, AFloodOfMulticastQueriesGetsAtMostAnAnswerASecond) {
  auto host = start(0, probe({"advertise", "47008", "Desk", "123456789"}), "advertised");
  const int answers = multicast_answers(LanNetwork::address(1), 30, 100);  // for three seconds
  EXPECT_GE(answers, 2);
  EXPECT_LE(answers, 4);
}

}  // namespace
}  // namespace ovindra::lan_test
