// ovindra-harness: drives the program's commands without any window, for the integration tests.
//
// It runs the start-up sequence without a tray (the folders follow XDG_DATA_HOME and
// OVINDRA_PROFILE), then reads one request per line on standard input:
//   {"id": 1, "cmd": "get_settings", "args": {...}}
// "args" may be left out (an empty object) or replaced by "rawBody": "text", which sends the
// text as a raw byte payload. Inside "args", {"__channel": "name"} stands for a channel that the
// page created; what the program writes to it comes back as a channel line.
//
// Standard output carries one JSON object per line:
//   {"ready": true}                                          start-up finished
//   {"fatal": "text"}                                        start-up failed (exit status 101)
//   {"id": 1, "ok": true, "result": ...}                     a command's answer
//   {"id": 1, "ok": false, "error": ...}                     its failure: a string or {code, key, message}
//   {"event": "update://status", "payload": ...}             an event to every window
//   {"shell": "trayLabels", ...}                             an effect on the desktop
//   {"channel": "name", "text": "..."} / {"channel": "name", "binary": "hex"}
//   {"id": null, "ok": false, "error": "bad request: ..."}  a line that is no request
// At the end of standard input it waits for the answers still due and exits 0.
//
// Further settings of the environment:
//   OVINDRA_HARNESS_UPDATE_URL       starts the update loop against this manifest address
//   OVINDRA_HARNESS_UPDATE_DELAY_MS  its first delay (30,000 otherwise)
//   OVINDRA_HARNESS_PICKED_FOLDER    what the folder picker answers (cancelled otherwise)
//   OVINDRA_HARNESS_DISCOVERY=1      starts the LAN discovery service for the session engine's
//                                    look-ups, as the program's LAN listener does
//   OVINDRA_HARNESS_LAN_LISTENER     "1" starts the LAN listener and its advertisement; give each
//                                    such harness a network namespace of its own
//   OVINDRA_HARNESS_NO_APPROVAL_WINDOW  the approval window cannot be built, with this text

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "app/bootstrap.hpp"
#include "commands/dispatcher.hpp"
#include "headless_app.hpp"
#include "session/session_manager.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/logging/log.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace ovindra;

class Output {
 public:
  void write(const Json& line) { write_text(line.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  void write_text(const std::string& line) {
    std::lock_guard held(mutex_);
    std::cout << line << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

class PendingAnswers {
 public:
  void add() {
    std::lock_guard held(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard held(mutex_);
    --count_;
    changed_.notify_all();
  }
  void wait_all() {
    std::unique_lock held(mutex_);
    changed_.wait(held, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class HarnessChannel : public base::PageChannel {
 public:
  HarnessChannel(Output& output, std::string name) : output_(output), name_(std::move(name)) {}
  bool send_text(std::string message) override {
    output_.write(Json{{"channel", name_}, {"text", std::move(message)}});
    return true;
  }
  bool send_binary(std::vector<std::uint8_t> message) override {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : message) hex += {digits[byte >> 4], digits[byte & 15]};
    output_.write(Json{{"channel", name_}, {"binary", hex}});
    return true;
  }

 private:
  Output& output_;
  std::string name_;
};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::map<std::string, std::string> environment_map() {
  std::map<std::string, std::string> values;
  for (const char* name : {"XDG_CONFIG_HOME", "HOME"})
    if (auto value = environment(name)) values[name] = *value;
  return values;
}

app::bootstrap::Options start_options(int argc, char** argv) {
  app::bootstrap::Options options;
  options.arguments.assign(argv, argv + argc);
  if (auto url = environment("OVINDRA_HARNESS_UPDATE_URL")) {
    auto config = update::default_check_config();
    config.manifest_url = *url;
    if (auto delay = environment("OVINDRA_HARNESS_UPDATE_DELAY_MS"))
      config.first_delay = std::chrono::milliseconds(std::stoll(*delay));
    options.update_check = config;
  }
  options.lan_listener = environment("OVINDRA_HARNESS_LAN_LISTENER") == "1";
  return options;
}

// None unless asked for; a service that cannot start is a fatal error of the harness.
Expected<std::shared_ptr<signaling::discovery::LanDiscovery>, std::string> start_discovery(base::AppHandle& app) {
  if (environment("OVINDRA_HARNESS_DISCOVERY") != "1") return std::shared_ptr<signaling::discovery::LanDiscovery>();
  auto discovery = signaling::discovery::LanDiscovery::create();
  if (!discovery) return unexpected(discovery.error().text());
  app.state().get<session::SessionManager>()->set_discovery(*discovery);
  return *discovery;
}

std::filesystem::path own_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("ovindra-harness") : path;
}

// A request line, or the reason it is none.
Expected<commands::CommandRequest, std::string> read_request(const std::string& line, Output& output, Json& id) {
  auto document = utils::json::read_strict(line);
  if (!document) return unexpected(document.error().message);
  if (!document->is_object()) return unexpected(std::string("a request is an object"));
  id = document->value("id", Json());
  auto name = document->find("cmd");
  if (name == document->end() || !name->is_string()) return unexpected(std::string("`cmd` must be a string"));

  commands::CommandRequest request;
  request.name = name->get<std::string>();
  if (auto raw = document->find("rawBody"); raw != document->end() && raw->is_string()) {
    const auto& text = raw->get_ref<const std::string&>();
    request.payload = commands::RawBytes{{text.begin(), text.end()}};
  } else {
    request.payload = document->value("args", Json::object());
  }
  request.channel = [&output](const Json& reference) -> std::shared_ptr<base::PageChannel> {
    if (!reference.is_object() || !reference.contains("__channel") || !reference["__channel"].is_string())
      return nullptr;
    return std::make_shared<HarnessChannel>(output, reference["__channel"].get<std::string>());
  };
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  Output output;
  PendingAnswers pending;
  harness::HeadlessOptions options{.autostart_entry = app::XdgAutostart::entry_path(environment_map()),
                                   .program = own_program()};
  if (auto folder = environment("OVINDRA_HARNESS_PICKED_FOLDER")) options.picked_folder = *folder;
  options.approval_window_failure = environment("OVINDRA_HARNESS_NO_APPROVAL_WINDOW");
  harness::HeadlessApp app(options, [&output](const Json& line) { output.write(line); });

  if (auto started = app::bootstrap::setup(app, start_options(argc, argv)); !started) {
    output.write(Json{{"fatal", started.error().text()}});
    std::cerr << "Failed to set up the application: " << started.error().text() << "\n";
    utils::logging::flush();
    return 101;
  }
  auto discovery = start_discovery(app);
  if (!discovery) {
    output.write(Json{{"fatal", discovery.error()}});
    app::bootstrap::on_exit(app);
    return 101;
  }
  output.write(Json{{"ready", true}});

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json id;
    auto request = read_request(line, output, id);
    if (!request) {
      output.write(Json{{"id", id}, {"ok", false}, {"error", "bad request: " + request.error()}});
      continue;
    }
    const std::string name = request->name;
    pending.add();
    request->respond = [&output, &pending, id](commands::CommandAnswer answer) {
      output.write_text("{\"id\":" + id.dump() + ",\"ok\":" + (answer.ok ? "true" : "false") +
                        (answer.ok ? ",\"result\":" : ",\"error\":") + answer.json + "}");
      pending.done();
    };
    if (!commands::invoke_handler(app, std::move(*request))) {
      output.write(Json{{"id", id}, {"ok", false}, {"error", commands::not_found_text(name)}});
      pending.done();
    }
  }
  pending.wait_all();
  // The program's own way out: the server connection ends, the LAN discovery stops.
  app::bootstrap::on_exit(app);
  utils::logging::flush();
  return 0;
}
