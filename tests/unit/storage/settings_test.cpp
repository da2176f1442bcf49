#include "storage/settings/settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "storage/settings/settings_file.hpp"
#include "storage/settings/validation.hpp"
#include "support/temp_folder.hpp"

namespace ovindra::storage::settings {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::string expected_default_url() {
  const std::string port = std::to_string(ZELVORA_SERVER_PORT);
  return std::string("https://") + ZELVORA_SERVER_HOST + (port == "443" ? "" : ":" + port);
}

TEST(SettingsFile, TheDefaultRecordIsWrittenExactlyLikeThis) {
  TempFolder dir;
  ASSERT_TRUE(save(dir.path() / "settings.json", Settings{}));
  EXPECT_EQ(read_file(dir.path() / "settings.json"),
            "{\n"
            "  \"computerName\": \"\",\n"
            "  \"launchAtStartup\": false,\n"
            "  \"startMinimized\": true,\n"
            "  \"closeToTray\": true,\n"
            "  \"videoQuality\": \"auto\",\n"
            "  \"maxFps\": 30,\n"
            "  \"theme\": \"system\",\n"
            "  \"language\": \"uz\",\n"
            "  \"logDir\": null,\n"
            "  \"lanPort\": 47800,\n"
            "  \"serverUrl\": \"" + expected_default_url() + "\",\n"
            "  \"allowIncoming\": true,\n"
            "  \"allowControl\": true\n"
            "}");
}

TEST(SettingsRecord, ReadsLeniently) {
  Settings dark;
  dark.theme = Theme::Dark;
  Settings folder;
  folder.log_dir = "/var/log/zelvora";
  Settings all_changed{"Office", true, false, false, VideoQuality::Quality, 60, Theme::Light, Language::En,
                       "/logs", 50000, "https://example.org", false, false};
  const struct {
    const char* json;
    Settings expected;
  } cases[] = {
      {R"({})", Settings{}},
      {R"({"theme": "dark", "Theme": "light", "futureSetting": [1, 2]})", dark},
      {R"({"logDir": null})", Settings{}},
      {R"({"logDir": "/var/log/zelvora"})", folder},
      {R"({"computerName": "Office", "launchAtStartup": true, "startMinimized": false, "closeToTray": false,
           "videoQuality": "quality", "maxFps": 60, "theme": "light", "language": "en", "logDir": "/logs",
           "lanPort": 50000, "serverUrl": "https://example.org", "allowIncoming": false, "allowControl": false})",
       all_changed},
  };
  for (const auto& c : cases) {
    auto read = from_json(utils::json::Json::parse(c.json));
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
    EXPECT_EQ(from_json(to_json(*read)).value(), *read) << c.json;
  }
}

TEST(SettingsRecord, RefusesWrongTypesWidthsAndTexts) {
  for (const char* json : {
           R"({"maxFps": "30"})", R"({"maxFps": 30.5})", R"({"maxFps": 30.0})", R"({"maxFps": -1})",
           R"({"maxFps": 4294967296})", R"({"lanPort": 70000})", R"({"lanPort": -1})", R"({"theme": "Dark"})",
           R"({"language": "de"})", R"({"videoQuality": null})", R"({"computerName": null})",
           R"({"serverUrl": 1})", R"({"logDir": 5})", R"({"allowIncoming": "true"})", R"([])"}) {
    EXPECT_FALSE(from_json(utils::json::Json::parse(json))) << json;
  }
}

TEST(SettingsFile, LoadFallsBackToDefaultsAndKeepsItsWarnings) {
  const struct {
    const char* name;
    std::string bytes;
    std::string warning;  // the start of the one warn line, or empty for none
    bool moved_aside;
  } cases[] = {
      {"empty object", "{}", "", false},
      {"number as text", R"({"maxFps": "30"})", "settings file was corrupted (maxFps: ", true},
      {"port too wide", R"({"lanPort": 70000})", "settings file was corrupted (", true},
      {"duplicate", R"({"theme": "dark", "theme": "dark"})", "settings file was corrupted (duplicate member", true},
      {"not JSON", "theme = dark", "settings file was corrupted (syntax error", true},
      {"fps out of range", R"({"maxFps": 100})",
       "stored settings are invalid (FPS must be between 5 and 60); using defaults", false},
      {"relative log folder", R"({"logDir": ""})",
       "stored settings are invalid (Log folder must be an absolute path); using defaults", false},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const fs::path file = dir.path() / "settings.json";
    write_file(file, c.bytes);
    auto loaded = load(file);
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_EQ(loaded->settings, Settings{}) << c.name;
    if (c.warning.empty()) {
      EXPECT_TRUE(loaded->warnings.empty()) << c.name;
    } else {
      ASSERT_EQ(loaded->warnings.size(), 1u) << c.name;
      EXPECT_TRUE(loaded->warnings[0].starts_with(c.warning)) << c.name << ": " << loaded->warnings[0];
    }
    EXPECT_EQ(fs::exists(file), !c.moved_aside) << c.name;
    if (c.moved_aside) {
      const std::string& warning = loaded->warnings[0];
      const fs::path moved = warning.substr(warning.find("); moved to ") + 12);
      EXPECT_EQ(read_file(moved), c.bytes) << c.name;
    } else {
      EXPECT_EQ(read_file(file), c.bytes) << c.name;
    }
  }
}

TEST(SettingsFile, LoadNormalisesInMemoryOnly) {
  TempFolder dir;
  const fs::path file = dir.path() / "settings.json";
  const std::string bytes = R"({"computerName": "  Office PC  ", "serverUrl": "HTTPS://Server:3477/", "theme": "dark"})";
  write_file(file, bytes);
  auto loaded = load(file);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->warnings.empty());
  EXPECT_EQ(loaded->settings.computer_name, "Office PC");
  EXPECT_EQ(loaded->settings.server_url, "https://server:3477");
  EXPECT_EQ(loaded->settings.theme, Theme::Dark);
  EXPECT_EQ(read_file(file), bytes);
}

TEST(SettingsFile, AMissingFileIsDefaultsAndStaysMissing) {
  TempFolder dir;
  auto loaded = load(dir.path() / "settings.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->settings, Settings{});
  EXPECT_TRUE(loaded->warnings.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
}

TEST(SettingsFile, AnUnreadableFileFailsTheLoad) {
  TempFolder dir;
  fs::create_directory(dir.path() / "settings.json");
  auto loaded = load(dir.path() / "settings.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), base::AppError::Kind::Io);
}

struct Rule {
  const char* name;
  std::function<void(Settings&)> change;
  const char* key;  // nullptr: valid
  const char* message;
};

TEST(SettingsValidation, ChecksTheRulesInOrder) {
  std::string long_name;  // 64 letters, 128 bytes
  for (int i = 0; i < 64; ++i) long_name += "ж";
  const std::string longer_name = long_name + "ж";
  const Rule rules[] = {
      {"only spaces", [](Settings& s) { s.computer_name = "   "; }, nullptr, nullptr},
      {"64 letters", [&](Settings& s) { s.computer_name = long_name; }, nullptr, nullptr},
      {"65 letters", [&](Settings& s) { s.computer_name = longer_name; }, "nameTooLong",
       "Computer name must be at most 64 characters"},
      {"65 with a space trimmed", [&](Settings& s) { s.computer_name = "\u3000" + long_name + " \t"; }, nullptr, nullptr},
      {"tab inside", [](Settings& s) { s.computer_name = "My\tPC"; }, "nameControl",
       "Computer name must not contain control characters"},
      {"C1 control inside", [](Settings& s) { s.computer_name = "My\u0085\u0081PC"; }, "nameControl",
       "Computer name must not contain control characters"},
      {"tab at the end", [](Settings& s) { s.computer_name = "My PC\t"; }, nullptr, nullptr},
      {"too long and a control", [&](Settings& s) { s.computer_name = "\x01" + longer_name; }, "nameTooLong",
       "Computer name must be at most 64 characters"},
      {"bad name and bad port", [](Settings& s) { s.computer_name = "a\x01" "b"; s.lan_port = 1; }, "nameControl",
       "Computer name must not contain control characters"},
      {"fps 4", [](Settings& s) { s.max_fps = 4; }, "fpsRange", "FPS must be between 5 and 60"},
      {"fps 61", [](Settings& s) { s.max_fps = 61; }, "fpsRange", "FPS must be between 5 and 60"},
      {"fps 5", [](Settings& s) { s.max_fps = 5; }, nullptr, nullptr},
      {"fps 60", [](Settings& s) { s.max_fps = 60; }, nullptr, nullptr},
      {"port 1023", [](Settings& s) { s.lan_port = 1023; }, "portRange", "Port must be between 1024 and 65535"},
      {"port 1024", [](Settings& s) { s.lan_port = 1024; }, nullptr, nullptr},
      {"port 65535", [](Settings& s) { s.lan_port = 65535; }, nullptr, nullptr},
      {"insecure server", [](Settings& s) { s.server_url = "http://192.168.1.20:3477"; }, "serverUrlInsecure",
       "Server address must start with https://"},
      {"log folder relative", [](Settings& s) { s.log_dir = "logs"; }, "logDirRelative",
       "Log folder must be an absolute path"},
      {"log folder with a drive", [](Settings& s) { s.log_dir = "C:\\logs"; }, "logDirRelative",
       "Log folder must be an absolute path"},
      {"log folder absolute", [](Settings& s) { s.log_dir = "/home/me/logs "; }, nullptr, nullptr},
  };
  for (const auto& rule : rules) {
    Settings settings;
    rule.change(settings);
    auto valid = validate(settings);
    if (rule.key == nullptr) {
      EXPECT_TRUE(valid) << rule.name << ": " << valid.error().text();
    } else {
      ASSERT_FALSE(valid) << rule.name;
      EXPECT_EQ(valid.error().key(), std::optional<std::string>(rule.key)) << rule.name;
      EXPECT_EQ(valid.error().text(), rule.message) << rule.name;
    }
  }
}

TEST(SettingsValidation, TrimsTheNameAndNormalisesTheServerOnly) {
  Settings settings;
  settings.computer_name = "  My PC  ";
  settings.server_url = "HTTPS://Server:3477/";
  settings.log_dir = "/logs/ ";
  Settings expected = settings;
  expected.computer_name = "My PC";
  expected.server_url = "https://server:3477";
  EXPECT_EQ(validate(settings).value(), expected);
}

}  // namespace
}  // namespace ovindra::storage::settings
