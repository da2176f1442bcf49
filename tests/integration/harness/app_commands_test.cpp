#include <gtest/gtest.h>

#include <fstream>

#include "support/harness_fixture.hpp"
#include "support/loopback_server.hpp"

namespace ovindra::testing {
namespace {

using Json = nlohmann::ordered_json;

class AppCommands : public HarnessTest {};

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

Json validation(const char* key, const char* message) {
  return {{"code", "validation"}, {"key", key}, {"message", message}};
}

TEST_F(AppCommands, DeviceOverviewAndAppInfo) {
  HarnessProcess harness(root_);
  const Json overview = harness.call("get_device_overview")["result"];
  EXPECT_EQ(keys(overview), (std::vector<std::string>{"remoteId", "remoteIdFormatted", "remoteIdSource", "computerName",
                                                      "system", "network", "lan"}));
  const std::string id = overview["remoteId"];
  EXPECT_EQ(overview["remoteIdFormatted"], id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6));
  EXPECT_EQ(overview["remoteIdSource"], "local");
  EXPECT_EQ(overview["computerName"], overview["system"]["hostName"]);
  EXPECT_EQ(keys(overview["system"]),
            (std::vector<std::string>{"hostName", "osVersion", "cpu", "cpuCores", "totalMemoryBytes"}));
  // The first network status of this machine, whatever its addresses are.
  EXPECT_EQ(keys(overview["network"]), (std::vector<std::string>{"online", "lanAddresses"}));
  EXPECT_EQ(overview["network"]["online"], !overview["network"]["lanAddresses"].empty());
  EXPECT_EQ(overview["lan"], (Json{{"port", nullptr}, {"discoverable", false}, {"error", nullptr}, {"duplicateIdAt", Json::array()}}));

  const Json info = harness.call("get_app_info")["result"];
  const std::string data = data_dir().string();
  EXPECT_EQ(info, (Json{{"name", "Zelvora"},
                        {"version", "0.2.0"},
                        {"identifier", "app.zelvora.ovindra"},
                        {"shellVersion", "headless"},
                        {"platform", "linux-x86_64"},
                        {"profile", nullptr},
                        {"dataDir", data},
                        {"activeLogDir", data + "/logs"},
                        {"configuredLogDir", data + "/logs"},
                        {"defaultLogDir", data + "/logs"}}));

  Json settings = harness.call("get_settings")["result"];
  settings["computerName"] = "  Office PC  ";
  EXPECT_EQ(harness.call("update_settings", {{"settings", settings}})["result"]["computerName"], "Office PC");
  EXPECT_EQ(harness.call("get_device_overview")["result"]["computerName"], "Office PC");
}

TEST_F(AppCommands, ProfileFolders) {
  HarnessProcess harness(root_, {{"OVINDRA_PROFILE", "work"}});
  const Json info = harness.call("get_app_info")["result"];
  EXPECT_EQ(info["profile"], "work");
  EXPECT_EQ(info["dataDir"], (data_dir() / "profiles" / "work").string());
  EXPECT_EQ(info["defaultLogDir"], (data_dir() / "logs" / "profiles" / "work").string());
}

TEST_F(AppCommands, InvalidProfileFailsTheStart) {
  HarnessProcess harness(root_, {{"OVINDRA_PROFILE", "Work"}});
  EXPECT_EQ(harness.first_line(),
            (Json{{"fatal", "OVINDRA_PROFILE must be 1-32 characters of a-z, 0-9 or '-', got \"Work\""}}));
  EXPECT_EQ(harness.finish(), 101);
}

TEST_F(AppCommands, RemoteIdCheck) {
  HarnessProcess harness(root_);
  EXPECT_EQ(harness.call("validate_remote_id", {{"input", "123 456 789"}})["result"], "123456789");
  EXPECT_EQ(harness.call("validate_remote_id", {{"input", "012 345 678"}})["error"]["key"], "remoteIdLeadingZero");
  EXPECT_EQ(harness.call("validate_remote_id", {{"input", "12345"}})["error"]["key"], "remoteIdDigits");
}

TEST_F(AppCommands, ServerUpdateLogAndPreviewCommands) {
  HarnessProcess harness(root_, {{"OVINDRA_HARNESS_PICKED_FOLDER", "/srv/logs"}});
  // Nothing listens at the tests' server: the service tries it and waits to try again.
  const Json status = harness.call("get_server_status")["result"];
  EXPECT_EQ(status["address"], "127.0.0.1:1");
  EXPECT_TRUE(status["state"] == "connecting" || status["state"] == "retrying") << status.dump();
  EXPECT_EQ(harness.call("reconnect_server")["result"], nullptr);
  EXPECT_EQ(harness.call("request_new_remote_id")["error"],
            validation("newIdNeedsServer", "A new ID is issued by the Zelvora server; connect to it first."));

  EXPECT_EQ(harness.call("get_update_status")["result"],
            (Json{{"current", "0.2.0"}, {"latest", nullptr}, {"minimum", nullptr}, {"url", nullptr},
                  {"notes", Json::object()}, {"available", false}, {"required", false}, {"checkedAtMs", nullptr}}));
  EXPECT_EQ(harness.call("check_for_updates")["result"], nullptr);
  EXPECT_EQ(harness.call("open_update_download")["error"], validation("noUpdate", "No download link is known yet"));

  EXPECT_EQ(harness.call("pick_log_dir")["result"], "/srv/logs");
  EXPECT_EQ(harness.call("open_log_dir")["result"], nullptr);
  EXPECT_EQ(harness.call("log_ui_event", {{"message", "hello"}})["result"], nullptr);
  const Json tail = harness.call("read_log")["result"];
  EXPECT_EQ(keys(tail), (std::vector<std::string>{"file", "lines", "truncated"}));

  EXPECT_EQ(harness.call("list_monitors")["error"]["code"], "platform");
  EXPECT_EQ(harness.call("stop_preview")["result"], nullptr);
  EXPECT_EQ(harness.call("request_preview_keyframe")["result"], nullptr);
  EXPECT_EQ(harness.call("get_session")["result"], nullptr);

  const auto& shell = harness.others();
  EXPECT_NE(std::find(shell.begin(), shell.end(), Json{{"shell", "pickFolder"}, {"title", "Jurnallar papkasini tanlang"}}),
            shell.end());
  EXPECT_NE(std::find(shell.begin(), shell.end(), Json{{"shell", "openFolder"}, {"path", (data_dir() / "logs").string()}}),
            shell.end());
}

TEST_F(AppCommands, SettingsValidationKeysAndMessages) {
  HarnessProcess harness(root_);
  const Json defaults = harness.call("get_settings")["result"];
  EXPECT_EQ(keys(defaults),
            (std::vector<std::string>{"computerName", "launchAtStartup", "startMinimized", "closeToTray", "videoQuality",
                                      "maxFps", "theme", "language", "logDir", "lanPort", "serverUrl", "allowIncoming",
                                      "allowControl"}));
  struct Case {
    const char* key;
    Json value;
    Json error;
  };
  const Case cases[] = {
      {"computerName", std::string(65, 'a'), validation("nameTooLong", "Computer name must be at most 64 characters")},
      {"computerName", "my\tpc", validation("nameControl", "Computer name must not contain control characters")},
      {"maxFps", 0, validation("fpsRange", "FPS must be between 5 and 60")},
      {"maxFps", 61, validation("fpsRange", "FPS must be between 5 and 60")},
      {"lanPort", 1023, validation("portRange", "Port must be between 1024 and 65535")},
      {"serverUrl", "wss://server:3477", validation("serverUrl", "Server address must look like https://server:port")},
      {"serverUrl", "http://192.168.1.20:3477", validation("serverUrlInsecure", "Server address must start with https://")},
      {"logDir", "logs", validation("logDirRelative", "Log folder must be an absolute path")},
  };
  for (const auto& c : cases) {
    Json settings = defaults;
    settings[c.key] = c.value;
    EXPECT_EQ(harness.call("update_settings", {{"settings", settings}})["error"], c.error) << c.key << c.value;
  }
  // A value that cannot be read at all fails in the dispatcher, as text.
  Json unreadable = defaults;
  unreadable["maxFps"] = "30";
  EXPECT_TRUE(harness.call("update_settings", {{"settings", unreadable}})["error"].get<std::string>().starts_with(
      "invalid args `settings` for command `update_settings`: "));

  EXPECT_EQ(harness.call("get_settings")["result"], defaults);
  EXPECT_EQ(Json::parse(read_file(data_dir() / "settings.json")), (Json{{"serverUrl", kLoopbackServerUrl}}));
}

TEST_F(AppCommands, UpdateSettingsEffects) {
  HarnessProcess harness(root_);
  Json settings = harness.call("get_settings")["result"];
  settings["language"] = "ru";
  settings["launchAtStartup"] = true;
  settings["serverUrl"] = "HTTPS://LocalHost:3477/";
  settings.erase("allowIncoming");  // a missing key takes its default
  const Json stored = harness.call("update_settings", {{"settings", settings}})["result"];
  EXPECT_EQ(stored["serverUrl"], "https://localhost:3477");
  EXPECT_EQ(stored["allowIncoming"], true);
  EXPECT_EQ(Json::parse(read_file(data_dir() / "settings.json")), stored);
  EXPECT_EQ(harness.call("get_settings")["result"], stored);

  const auto& shell = harness.others();
  EXPECT_NE(std::find(shell.begin(), shell.end(),
                      Json{{"shell", "trayLabels"}, {"show", "Открыть Zelvora"}, {"quit", "Выйти из Zelvora"}}),
            shell.end());

  const auto entry = root_ / "config" / "autostart" / "Ovindra.desktop";
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("Exec=\"" + std::string(OVINDRA_HARNESS) + "\" --autostart\n"), std::string::npos) << text;

  // The entry's own state is reported, while the stored value stays as it was.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(harness.call("get_settings")["result"]["launchAtStartup"], false);
  std::filesystem::remove(entry);
  EXPECT_EQ(harness.call("get_settings")["result"]["launchAtStartup"], false);

  Json off = stored;
  off["launchAtStartup"] = false;
  harness.call("update_settings", {{"settings", off}});
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(std::count(shell.begin(), shell.end(), shell.front()), 1) << "one relabel only";
}

TEST_F(AppCommands, HistoryCommands) {
  std::filesystem::create_directories(data_dir());
  const Json file = {{"version", 1},
                     {"entries",
                      {{{"id", "67e55044-10b1-426f-9247-bb680e5fe0c8"}, {"remoteId", "123456789"}, {"remoteName", "A"},
                        {"direction", "outgoing"}, {"startedAtMs", 1}, {"endedAtMs", 2}, {"outcome", "completed"},
                        {"error", nullptr}},
                       {{"id", "11111111-2222-4333-8444-555555555555"}, {"remoteId", "987654321"},
                        {"direction", "incoming"}, {"startedAtMs", 3}, {"endedAtMs", 4}, {"outcome", "failed"},
                        {"error", "gone"}}}}};
  std::ofstream(data_dir() / "history.json") << file.dump();
  HarnessProcess harness(root_);

  const Json listed = harness.call("list_history")["result"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(listed[0]["remoteName"], nullptr);
  EXPECT_EQ(keys(listed[1]), (std::vector<std::string>{"id", "remoteId", "remoteName", "direction", "startedAtMs",
                                                       "endedAtMs", "outcome", "error"}));

  const Json invalid = {{"code", "validation"}, {"key", nullptr}, {"message", "Invalid history entry id"}};
  EXPECT_EQ(harness.call("delete_history_entry", {{"id", "nope"}})["error"], invalid);
  EXPECT_EQ(harness.call("delete_history_entry", {{"id", "00000000-0000-4000-8000-000000000000"}})["error"],
            (Json{{"code", "validation"}, {"key", nullptr}, {"message", "History entry not found"}}));
  EXPECT_EQ(harness.call("delete_history_entry", {{"id", "{67E55044-10B1-426F-9247-BB680E5FE0C8}"}})["result"], nullptr);
  EXPECT_EQ(harness.call("list_history")["result"].size(), 1u);

  EXPECT_EQ(harness.call("clear_history")["result"], nullptr);
  EXPECT_EQ(harness.call("list_history")["result"], Json::array());
  EXPECT_EQ(Json::parse(read_file(data_dir() / "history.json")), (Json{{"version", 1}, {"entries", Json::array()}}));
}

}  // namespace
}  // namespace ovindra::testing
