#pragma once
// The desktop program started on its own X server, in a home of its own: its environment, its
// settings file and its log, for the tests that meet it as a person would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "support/x_server.hpp"
#include "x_desktop.hpp"

namespace ovindra::test {

class ProgramFixture : public ::testing::Test {
 protected:
  explicit ProgramFixture(int screen_width = 1600, int screen_height = 1000)
      : screen_width_(screen_width), screen_height_(screen_height) {}

  void SetUp() override {
    server_ = std::make_unique<XServer>(XServer::xvfb(screen_width_, screen_height_));
    desktop_ = std::make_unique<XDesktop>(server_->display());
    char pattern[] = "/tmp/zelvora-program-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "runtime");
    ::chmod((root_ / "runtime").c_str(), 0700);
  }
  void TearDown() override {
    programs_.clear();
    std::filesystem::remove_all(root_);
  }

  std::map<std::string, std::string> environment(const std::string& profile = "") const {
    return {{"DISPLAY", server_->display()},
            {"HOME", root_.string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"OVINDRA_PROFILE", profile}};
  }

  // `launcher` runs the program, such as "ip netns exec <name>".
  ChildProcess& launch(const std::string& profile = "", std::vector<std::string> arguments = {},
                       std::vector<std::string> launcher = {}) {
    std::vector<std::string> argv = std::move(launcher);
    argv.push_back(ZELVORA_PROGRAM);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testing::keep_server_on_loopback(testing::program_data_folder(root_ / "data", profile));
    programs_.push_back(std::make_unique<ChildProcess>(argv, environment(profile)));
    return *programs_.back();
  }

  void write_settings(const std::string& json) {
    const auto folder = testing::program_data_folder(root_ / "data");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << testing::with_loopback_server(json);
  }

  std::string log_text() const {
    std::string text;
    const auto folder = testing::program_data_folder(root_ / "data") / "logs";
    if (!std::filesystem::exists(folder)) return text;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(file.path());
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }
  bool wait_for_log(const std::string& text, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (log_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  int screen_width_;
  int screen_height_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<XDesktop> desktop_;
  std::filesystem::path root_;
  std::vector<std::unique_ptr<ChildProcess>> programs_;
};

}  // namespace ovindra::test
