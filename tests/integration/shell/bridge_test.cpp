// The page bridge in a real Qt WebEngine window under Xvfb: a test page calls commands,
// hears events and reads channels, and reports what it saw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::map<std::string, nlohmann::json> run_probe(const std::string& page) {
  const std::string command = "xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp' " SHELL_PROBE " " + page + " 2>/dev/null";
  std::map<std::string, nlohmann::json> reports;
  FILE* output = ::popen(command.c_str(), "r");
  if (!output) return reports;
  char line[1 << 16];
  while (std::fgets(line, sizeof(line), output)) {
    auto report = nlohmann::json::parse(line, nullptr, false);
    if (report.is_object() && report.contains("name")) reports[report["name"]] = report["value"];
  }
  ::pclose(output);
  return reports;
}

TEST(PageBridge, CommandsEventsAndChannelsReachTheApplicationPage) {
  auto reports = run_probe("test/bridge.html");
  ASSERT_FALSE(reports.contains("error")) << reports["error"];
  EXPECT_EQ(reports["inlineScriptRan"], false);
  EXPECT_EQ(reports["echo"], (nlohmann::json{{"a", 1}, {"s", "ü"}}));
  EXPECT_EQ(reports["failed"], (nlohmann::json{{"code", "validation"}, {"key", "portRange"}, {"message", "m"}}));
  EXPECT_EQ(reports["unknown"], "Command nope not found");

  nlohmann::json fifty = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back(i);
  EXPECT_EQ(reports["events"], fifty) << "in order, and none after unsubscribing";
  EXPECT_EQ(reports["channels"],
            (nlohmann::json{{"binaryIsArrayBuffer", true}, {"bytesInOrder", true}, {"textsInOrder", true}}));
  EXPECT_EQ(reports["fileNavigation"], (nlohmann::json{{"stayed", true}}));
}

// A host answers one request after another, each in an approval window of its own that goes
// when the request ends; the engine once failed the page bridge from the 256th such window on.
TEST(PageBridge, ApprovalWindowsOneAfterAnotherAllReachTheShellOnTheirRoute) {
  auto reports = run_probe("test/approval-windows.html");
  EXPECT_EQ(reports["approvalWindows"], (nlohmann::json{{"reached", 300}, {"routed", 300}}));
}

}  // namespace
