// The host's side of LAN sessions for the end-to-end runner in tests/interop/: its own Xvfb
// with a moving picture, a session manager on the headless application handle, and a TCP
// listener whose connections are introduced (hello, accept) and handed to the host session run.
// Usage: host_session_program --listen <IPv4> --log-dir <folder>
// JSON lines: commands on stdin ({"cmd":"control","allowed"}, {"cmd":"end"},
// {"cmd":"key","keycode"}), events on stdout with "at" in milliseconds since the epoch:
// listening {port}, accepted {session}, changed {snapshot}, stats {payload}, key {keycode, down},
// ended {reason, history: [{outcome, remoteId}]}.

#include <X11/Xlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "headless_app.hpp"
#include "integration/input/x_probe.hpp"
#include "session/host/run.hpp"
#include "session/session_manager.hpp"
#include "signaling/lan_tcp/lan_tcp.hpp"
#include "state/app_state.hpp"
#include "support/temp_folder.hpp"
#include "support/x_server.hpp"
#include "utils/logging/init.hpp"
#include "utils/logging/log.hpp"
#include "utils/uuid_text.hpp"

namespace {

using namespace ovindra;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::mutex output_mutex;

void emit(Json event) {
  event["at"] = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string line = event.dump() + "\n";
  std::lock_guard held(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Random rectangles over the whole screen, thirty times a second: a picture that costs the
// encoder whatever bitrate it is given.
class MovingPicture {
 public:
  explicit MovingPicture(const std::string& display) : thread_([this, display] { paint(display); }) {}
  ~MovingPicture() {
    stop_ = true;
    thread_.join();
  }

 private:
  void paint(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return emit({{"event", "error"}, {"text", "cannot paint on " + name}});
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    std::mt19937 random(7);
    while (!stop_) {
      for (int i = 0; i < 60; ++i) {
        XSetForeground(display, gc, random() & 0xffffff);
        XFillRectangle(display, root, gc, static_cast<int>(random() % kWidth), static_cast<int>(random() % kHeight),
                       16 + random() % 160, 16 + random() % 120);
      }
      XSync(display, False);
      std::this_thread::sleep_for(33ms);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Host {
  harness::HeadlessApp& app;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<session::SessionManager> sessions;
  std::mutex current_mutex;
  std::optional<boost::uuids::uuid> current;

  Json history() {
    Json entries = Json::array();
    auto held = base::lock(state->history);
    if (!held) return entries;
    for (const auto& entry : (*held)->newest_first()) {
      entries.push_back({{"outcome", storage::history::outcome_texts[static_cast<std::size_t>(entry.outcome)]},
                         {"remoteId", entry.remote_id.plain()}});
    }
    return entries;
  }

  // A stand-in for the incoming request: introduce, register, accept at once, run, finish.
  asio::awaitable<void> serve(signaling::SignalChannel channel, std::string address) {
    auto first = co_await channel.recv();
    const auto* hello = first ? std::get_if<signaling::Hello>(&first->body) : nullptr;
    if (hello == nullptr) co_return emit({{"event", "error"}, {"text", "the viewer did not say hello"}});
    auto [commands_sender, commands] = session::make_command_channel(app.runtime());
    auto started = sessions->start(session::SessionRole::host, session::SessionPhase::awaiting_approval,
                                   {hello->remote_id, hello->name, address}, std::move(commands_sender));
    if (!started || !*started) co_return emit({{"event", "error"}, {"text", "cannot register the session"}});
    const auto id = (*started)->id;
    sessions->mark_approved(id, false);
    auto accepted = channel.send(signaling::Accept{*device::RemoteId::from_number(111222333), "host"});
    if (!co_await std::move(accepted)) co_return emit({{"event", "error"}, {"text", "cannot accept"}});
    const auto accepted_at = std::chrono::steady_clock::now();
    {
      std::lock_guard held(current_mutex);
      current = id;
    }
    emit({{"event", "accepted"}, {"session", utils::uuid_text(id)}});
    auto running = session::host::run(app, std::move(channel), accepted_at, {}, id, commands, false);
    const auto reason = co_await std::move(running);
    sessions->finish(id, reason);
    emit({{"event", "ended"}, {"reason", session::to_json(reason)}, {"history", history()}});
  }

  asio::awaitable<void> listen(asio::ip::address address) {
    asio::ip::tcp::acceptor acceptor(co_await asio::this_coro::executor, {address, 0});
    emit({{"event", "listening"}, {"port", acceptor.local_endpoint().port()}});
    for (;;) {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      const auto peer = socket.remote_endpoint().address().to_string();
      auto channel = signaling::lan_tcp::open_channel(std::move(socket));
      if (!channel) continue;
      asio::co_spawn(asio::make_strand(app.runtime()), serve(std::move(*channel), peer), asio::detached);
    }
  }

  void command(const Json& line, test::XProbe& probe) {
    const std::string name = line.value("cmd", "");
    std::optional<boost::uuids::uuid> id;
    {
      std::lock_guard held(current_mutex);
      id = current;
    }
    if (name == "key") {
      const auto keycode = line.value("keycode", 0u);
      emit({{"event", "key"}, {"keycode", keycode}, {"down", probe.key_down(keycode)}});
    } else if (id && name == "control") {
      (void)sessions->send_command(*id, session::command::SetControl{line.value("allowed", false)});
    } else if (id && name == "end") {
      (void)sessions->send_command(*id, session::command::End{});
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> listen_on;
  std::optional<std::string> log_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--listen") listen_on = argv[i + 1];
    else if (arg == "--log-dir") log_dir = argv[i + 1];
  }
  if (!listen_on || !log_dir) return std::fputs("usage: host_session_program --listen <IPv4> --log-dir <folder>\n", stderr), 2;
  auto logs = utils::logging::init(*log_dir);
  if (!logs) return std::fputs("cannot start logging\n", stderr), 1;

  auto x = test::XServer::xvfb(kWidth, kHeight);
  ::setenv("DISPLAY", x.display().c_str(), 1);
  std::optional<MovingPicture> picture(std::in_place, x.display());
  test::XProbe probe(x.display());

  testing::TempFolder folder;
  harness::HeadlessApp app({.autostart_entry = folder.path() / "entry.desktop", .program = "/bin/true"},
                           [](const Json& line) {
                             if (line.value("event", "") == "session://changed")
                               emit({{"event", "changed"}, {"snapshot", line["payload"]}});
                             else if (line.value("event", "") == "session://host-stats")
                               emit({{"event", "stats"}, {"payload", line["payload"]}});
                           });
  auto history = storage::history::HistoryStore::load(folder.path() / "history.json");
  if (!history) return std::fputs("cannot open the history\n", stderr), 1;
  auto state = std::make_shared<state::AppState>(
      folder.path(), folder.path() / "logs", std::nullopt, device::HostInfo{"host", "linux", "cpu", 4, 1024},
      folder.path() / "logs",
      device::DeviceIdentity{1, *device::RemoteId::from_number(111222333), 1, device::RemoteIdSource::Local},
      storage::settings::Settings{}, std::move(history).value(), network::NetworkStatus{});
  app.state().manage(state);
  auto sessions = std::make_shared<session::SessionManager>(app);
  app.state().manage(sessions);

  Host host{app, state, sessions, {}, {}};
  asio::co_spawn(asio::make_strand(app.runtime()), host.listen(asio::ip::make_address(*listen_on)), asio::detached);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto command = Json::parse(line, nullptr, false);
    if (command.is_object()) host.command(command, probe);
  }
  picture.reset();
  x.kill_now();
  utils::logging::flush();
  std::_Exit(0);  // the runtime's tasks may still hold a session's threads
}
