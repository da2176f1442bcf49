#pragma once
// The programs under test sign in to the rendezvous server their settings name, and the built-in
// one is a name the system's resolver would be asked for. Tests keep every program on loopback: a
// data folder without settings of its own gets a server address where nothing listens.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace ovindra::testing {

inline constexpr const char* kLoopbackServerUrl = "https://127.0.0.1:1";

// The program's data folder below XDG_DATA_HOME, of a profile or of none.
inline std::filesystem::path program_data_folder(const std::filesystem::path& data_home, const std::string& profile = "") {
  const auto folder = data_home / "app.zelvora.ovindra";
  return profile.empty() ? folder : folder / "profiles" / profile;
}

// The settings text with the loopback server, unless it names a server itself.
inline std::string with_loopback_server(const std::string& settings_json) {
  auto settings = nlohmann::ordered_json::parse(settings_json);
  settings.emplace("serverUrl", kLoopbackServerUrl);
  return settings.dump();
}

// Gives the folder settings with only the loopback server, unless it has settings already.
inline void keep_server_on_loopback(const std::filesystem::path& data_folder) {
  if (std::filesystem::exists(data_folder / "settings.json")) return;
  std::filesystem::create_directories(data_folder);
  std::ofstream(data_folder / "settings.json") << with_loopback_server("{}");
}

}  // namespace ovindra::testing
