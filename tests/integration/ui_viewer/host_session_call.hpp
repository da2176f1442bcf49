#pragma once
// A page of the test's own against the real host session: the host program (its session run,
// capture of its own X display, encoder, host peer and remote control) in one network namespace
// of the test's own, the page's browser (headless Chromium or Qt WebEngine) in the other; the
// test is the viewer's native side between them, with the LAN signalling connection to the host
// and a small HTTP server for the page.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace ovindra::rtc::interop {

class PageHost {
 public:
  using Send = std::function<void(const nlohmann::json&)>;
  virtual ~PageHost() = default;
  // Path and query of the page to open.
  virtual std::string start_path() const = 0;
  // One request of the page; `signal` sends a message to the host on the LAN connection.
  virtual std::string serve(const std::string& method, const std::string& path, const std::string& body, const Send& signal) = 0;
  // A message of the host on the LAN connection, and one event of the host program.
  virtual void on_signal(const nlohmann::json& message) = 0;
  virtual void on_host_event(const nlohmann::json& event) = 0;
  // `signal` as above; `command` sends one command line to the host program.
  virtual void on_tick(std::chrono::steady_clock::time_point now, const Send& signal, const Send& command) = 0;
  // Ends the call.
  virtual bool finished() const = 0;
};

// Needs root (namespaces). `host_program` is host_session_program; the call ends when the page
// host has finished, or fails after a minute.
Expected<void, std::string> call_host_session(PageHost& page, const std::string& host_program, const std::string& webengine_page);

}  // namespace ovindra::rtc::interop
