// The viewer's built page in headless Chromium and in Qt WebEngine answers the stack's offer in
// network namespaces of the test's own, through a shell facility the test controls: the live
// view plays the moving picture, shows the code both sides compute, passes a key to this
// computer's X server while control is allowed and none after it is withdrawn, and shows the
// end screen when the host ends the session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "integration/rtc_media/chromium_call.hpp"
#include "session/control/host_control_message.hpp"
#include "session/control/remote_control.hpp"
#include "session/host/verification_code.hpp"
#include "support/x_server.hpp"
// Last: Xlib's macros (KeyPress among them) would clash with our names.
#include "integration/input/x_probe.hpp"

namespace ovindra::rtc::interop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace control = session::control;

constexpr const char* kSessionId = "4f6c2a7e-0d7b-4c1e-9f3a-2b8d5e6a7c90";
constexpr const char* kPeerName = "<img src=x onerror=\"window.__injected=true\">";
constexpr unsigned int kKeycodeA = 38;  // evdev keymap

std::string base64_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    value = value << 6 | static_cast<unsigned>(at);
    if ((bits += 6) >= 8) out.push_back(static_cast<char>(value >> (bits -= 8) & 0xFF));
  }
  return out;
}

// What the native side of a viewer session would do, played by the test: the snapshots, the
// commands' answers, and the host's end of the input channel with its remote control on a
// display of its own.
class ViewerSide : public PageSide {
 public:
  ViewerSide(std::filesystem::path dist, std::string engine, const std::string& display)
      : dist_(std::move(dist)), engine_(std::move(engine)), probe_(display) {
    probe_.record_events();
    control_.set_target({0, 0, 1280, 720});
  }

  std::string start_path() const override { return "/index.html#/session"; }
  void offered(const std::string& offer) override { offer_ = offer; }

  std::string serve(const std::string& method, const std::string& path, const std::string& body,
                    const std::function<void(const std::string&)>& answer) override {
    if (path == "/poll") {
      Json items = Json::array();
      for (; !outbox_.empty(); outbox_.pop_front()) items.push_back(outbox_.front());
      return items.dump();
    }
    if (method == "GET") return serve_file(path);
    if (path == "/invoke") return invoke(Json::parse(body, nullptr, false), answer).dump();
    if (path == "/done") done(Json::parse(body, nullptr, false));
    if (path == "/stats") stats_ = Json::parse(body, nullptr, false);
    if (path == "/error") problems.push_back("the test shell: " + body);
    return "";
  }

  void on_event(Stack& stack, const Event& event) override {
    if (const auto* open = std::get_if<EvChannelOpen>(&event); open && open->label == "input") {
      channel_ = open->id;
      say(stack, control::host_hello());
      say(stack, control::ControlMessage{false});
    }
    if (const auto* data = std::get_if<EvChannelData>(&event); data && channel_ && data->id == *channel_) {
      const std::string text(data->data.begin(), data->data.end());
      received.push_back(text);
      if (auto hello = control_.handle_message(text, true, Clock::now())) viewer_hello = hello->app;
    }
  }

  void on_tick(Stack& stack, Clock::time_point now) override {
    while (auto event = probe_.next_event(0ms)) {
      if (event->type == KeyPress) pressed_keycodes.push_back(event->xkey.keycode);
    }
    step(stack, now);
  }

  bool finished() const override { return stage_ == Stage::Finished; }

  // Figures and what the page showed.
  std::vector<std::string> problems;
  std::vector<std::string> received;
  std::vector<unsigned int> pressed_keycodes;
  std::vector<std::string> reports;
  std::vector<std::string> log;
  std::string viewer_hello, code, live_text, end_text, focus_granted, focus_withdrawn;
  std::size_t keys_before_withdrawal = 0, keys_after_withdrawal = 0;
  int picture_levels = 0;
  bool injected = false;
  int images = -1;
  double first_frame_ms = -1;

 private:
  enum class Stage { Loading, Connected, Playing, Looked, Granted, Withdrawn, Ended, Finished };

  std::string serve_file(const std::string& path) {
    const auto file = path.substr(0, path.find('?'));
    if (file == "/__test_shell.js") return read_text(ZELVORA_VIEWER_TEST_SHELL);
    if (file == "/presentation.js") return read_text(presentation_script_path());
    if (file == "/index.html" || file == "/") {
      // The shell's facility must exist before the page's own script runs.
      auto page = read_text(dist_ / "index.html");
      const auto at = page.find("<script type=\"module\"");
      if (at != std::string::npos) page.insert(at, "<script src=\"/presentation.js\"></script><script src=\"/__test_shell.js\"></script>");
      return page;
    }
    if (file.find("..") != std::string::npos) return "";
    return read_text(dist_ / file.substr(1));
  }

  Json snapshot(const char* phase) const {
    Json s = {{"id", kSessionId},
              {"role", "viewer"},
              {"phase", phase},
              {"peer", {{"remoteId", "482913057"}, {"name", kPeerName}, {"address", nullptr}}},
              {"createdAtMs", 0},
              {"connectedAtMs", connected_at_ms_ ? Json(connected_at_ms_) : Json()},
              {"decisionDeadlineMs", nullptr},
              {"offerSdp", std::string(phase) == "ended" ? Json() : Json(offer_)},
              {"offerRevision", std::string(phase) == "ended" ? 0 : 1},
              {"relayOnly", false},
              {"viaServer", false},
              {"iceServers", nullptr},
              {"controlAllowed", false},
              {"verificationCode", code.empty() || std::string(phase) == "ended" ? Json() : Json(code)},
              {"approvalInWindow", false},
              {"peerAppVersion", nullptr},
              {"end", std::string(phase) == "ended" ? Json{{"kind", "remoteEnded"}} : Json()}};
    return s;
  }

  Json invoke(const Json& request, const std::function<void(const std::string&)>& answer) {
    const auto cmd = request.value("cmd", std::string());
    const auto& args = request.contains("args") ? request["args"] : Json();
    auto ok = [](Json result) { return Json{{"ok", true}, {"result", std::move(result)}}; };
    if (cmd == "get_device_overview")
      return ok({{"remoteId", "731502468"}, {"remoteIdFormatted", "731 502 468"}, {"remoteIdSource", "local"},
                 {"computerName", "viewer"},
                 {"system", {{"hostName", "viewer"}, {"osVersion", "linux"}, {"cpu", "test"}, {"cpuCores", 4}, {"totalMemoryBytes", 1 << 30}}},
                 {"network", {{"online", true}, {"lanAddresses", Json::array()}}},
                 {"lan", {{"port", nullptr}, {"discoverable", false}, {"error", nullptr}, {"duplicateIdAt", Json::array()}}}});
    if (cmd == "get_server_status") return ok({{"state", "stopped"}, {"address", ""}, {"problem", nullptr}, {"retryAtMs", nullptr}});
    if (cmd == "get_settings")
      return ok({{"computerName", ""}, {"launchAtStartup", false}, {"startMinimized", false}, {"closeToTray", false},
                 {"videoQuality", "auto"}, {"maxFps", 30}, {"theme", "dark"}, {"language", "en"}, {"logDir", nullptr},
                 {"lanPort", 47800}, {"serverUrl", "https://rendezvous.zelvora.example:3477"}, {"allowIncoming", true},
                 {"allowControl", true}});
    if (cmd == "get_update_status")
      return ok({{"current", "0.2.0"}, {"latest", nullptr}, {"minimum", nullptr}, {"url", nullptr}, {"notes", Json::object()},
                 {"available", false}, {"required", false}, {"checkedAtMs", nullptr}});
    if (cmd == "get_app_info") return ok({{"name", "Zelvora"}, {"version", "0.2.0"}});
    if (cmd == "get_session") return ok(snapshot("negotiating"));
    if (cmd == "log_ui_event") log.push_back(args.value("message", std::string()));
    if (cmd == "send_session_answer") {
      const auto sdp = args.value("sdp", std::string());
      code = session::host::verification_code(offer_, sdp).value_or("");
      answer(sdp);
    }
    if (cmd == "report_viewer_state") {
      reports.push_back(args["report"].dump());
      if (args["report"].value("state", "") == "connected" && stage_ == Stage::Loading) {
        connected_at_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        emit("session://changed", snapshot("active"));
        stage_ = Stage::Connected;
      }
    }
    return ok(nullptr);
  }

  void emit(const char* event, Json payload) { outbox_.push_back({{"event", event}, {"payload", std::move(payload)}}); }
  void act(Json action) { outbox_.push_back(std::move(action)); }

  void say(Stack& stack, const control::HostControlMessage& message) {
    const auto text = control::serialize(message);
    if (auto* channel = channel_ ? stack.channel(*channel_) : nullptr)
      (void)channel->write(false, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  std::size_t key_messages() const {
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(), [](const std::string& m) {
      return m.find(R"("t":"key")") != std::string::npos;
    }));
  }

  void done(const Json& reply) {
    const auto action = reply.value("action", std::string());
    const auto& result = reply.contains("result") ? reply["result"] : Json();
    if (action == "text" && stage_ == Stage::Playing) {
      live_text = result.value("text", std::string());
      injected = result.value("injected", false);
      images = result.value("images", -1);
    } else if (action == "text" && stage_ == Stage::Ended) {
      end_text = result.value("text", std::string());
      stage_ = Stage::Finished;
    } else if (action == "picture") {
      picture_levels = result.value("levels", 0);
      const auto png = result.value("png", std::string());
      const auto shot = std::filesystem::absolute("viewer-page-" + engine_ + ".png");
      std::ofstream(shot, std::ios::binary) << base64_decode(png.substr(png.find(',') + 1));
      std::printf("%s: the live view's picture is in %s\n", engine_.c_str(), shot.c_str());
      stage_ = Stage::Looked;
    } else if (action == "press" && stage_ == Stage::Granted) {
      focus_granted = result.value("focus", std::string());
    } else if (action == "press" && stage_ == Stage::Withdrawn) {
      focus_withdrawn = result.value("focus", std::string());
    }
  }

  // The session's course, one step at a time as the page answers.
  void step(Stack& stack, Clock::time_point now) {
    if (stage_ == Stage::Connected && stats_.value("framesDecoded", 0) > 0) {
      first_frame_ms = stats_.value("firstFrameMs", -1.0);
      stage_ = Stage::Playing;
      next_at_ = now + 4s;  // long enough for the buffer delay to settle
    } else if (stage_ == Stage::Playing && now >= next_at_ && next_at_ != Clock::time_point{}) {
      act({{"action", "text"}});
      act({{"action", "picture"}});
      next_at_ = {};
    } else if (stage_ == Stage::Looked) {
      control_.set_allowed(true);
      say(stack, control::ControlMessage{true});
      stage_ = Stage::Granted;
      next_at_ = now + 1s;
    } else if (stage_ == Stage::Granted && now >= next_at_ && next_at_ != Clock::time_point{}) {
      act({{"action", "press"}, {"code", "KeyA"}});
      next_at_ = {};
      withdraw_at_ = now + 2s;
    } else if (stage_ == Stage::Granted && withdraw_at_ != Clock::time_point{} && now >= withdraw_at_) {
      keys_before_withdrawal = key_messages();
      control_.set_allowed(false);
      say(stack, control::ControlMessage{false});
      stage_ = Stage::Withdrawn;
      next_at_ = now + 1s;
    } else if (stage_ == Stage::Withdrawn && now >= next_at_ && next_at_ != Clock::time_point{}) {
      act({{"action", "press"}, {"code", "KeyB"}});
      next_at_ = {};
      end_at_ = now + 1500ms;
    } else if (stage_ == Stage::Withdrawn && end_at_ != Clock::time_point{} && now >= end_at_) {
      keys_after_withdrawal = key_messages() - keys_before_withdrawal;
      emit("session://changed", snapshot("ended"));
      stage_ = Stage::Ended;
      next_at_ = now + 1s;
    } else if (stage_ == Stage::Ended && now >= next_at_ && next_at_ != Clock::time_point{}) {
      act({{"action", "text"}});
      next_at_ = {};
    }
  }

  std::filesystem::path dist_;
  std::string engine_;
  test::XProbe probe_;
  control::RemoteControl control_{false};
  std::string offer_;
  std::optional<ChannelId> channel_;
  std::deque<Json> outbox_;
  Json stats_ = Json::object();
  Stage stage_ = Stage::Loading;
  std::int64_t connected_at_ms_ = 0;
  Clock::time_point next_at_{}, withdraw_at_{}, end_at_{};
};

struct Engine {
  const char* name;
  const char* webengine_page;  // empty: headless Chromium
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

#ifdef ZELVORA_WEBENGINE_PAGE
constexpr const char* kWebEnginePage = ZELVORA_WEBENGINE_PAGE;
#else
constexpr const char* kWebEnginePage = nullptr;
#endif

class ViewerPage : public ::testing::TestWithParam<Engine> {};

TEST_P(ViewerPage, PlaysShowsTheCodePassesKeysWhileAllowedAndShowsTheEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  const auto& engine = GetParam();
  if (engine.webengine_page == nullptr) GTEST_SKIP() << "built without Qt WebEngine";
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(ZELVORA_UI_DIST) / "index.html")) << "the user interface is not built";
  auto frames = encode_stream(1280, 720, 900, 4'000'000);
  ASSERT_TRUE(frames) << frames.error();

  // This computer's display, on which the host's remote control injects.
  const auto display = test::XServer::xvfb(1280, 720);
  setenv("DISPLAY", display.display().c_str(), 1);
  ViewerSide page(ZELVORA_UI_DIST, engine.name, display.display());
  const auto outcome = stream_to_chromium({.frames = std::move(*frames), .webengine_page = engine.webengine_page, .page = &page});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(page.problems, std::vector<std::string>{});

  // Connected once, directly; the viewer's hello carries the page's version.
  EXPECT_EQ(page.reports, (std::vector<std::string>{R"({"connectionType":"direct","state":"connected"})"}));
  EXPECT_EQ(page.viewer_hello, "0.2.0");

  // The moving picture and the code both sides compute; the peer's name stays text.
  EXPECT_GT(page.picture_levels, 16);
  ASSERT_FALSE(page.code.empty());
  EXPECT_NE(page.live_text.find(page.code), std::string::npos) << page.live_text;
  EXPECT_NE(page.live_text.find(kPeerName), std::string::npos) << page.live_text;
  EXPECT_FALSE(page.injected);
  EXPECT_EQ(page.images, 0);

  // Control granted: the key reaches the X server; withdrawn: nothing more is sent or pressed.
  EXPECT_EQ(page.focus_granted.rfind("Your mouse and keyboard control", 0), 0u) << page.focus_granted;
  EXPECT_EQ(page.keys_before_withdrawal, 2u);
  EXPECT_EQ(page.keys_after_withdrawal, 0u);
  EXPECT_EQ(page.pressed_keycodes, std::vector<unsigned int>{kKeycodeA});

  // The host's end gives the end screen with its reason.
  EXPECT_NE(page.end_text.find("Session ended"), std::string::npos) << page.end_text;
  EXPECT_NE(page.end_text.find("The other computer ended the session."), std::string::npos) << page.end_text;

  for (const auto& line : page.log)
    if (line.find("answer ready") != std::string::npos) std::printf("%s: %s\n", engine.name, line.c_str());
  const auto& present = outcome->stats["receiveToPresentMs"];
  std::printf("%s: first offer to first decoded frame %.0f ms; jitter-buffer delay %.1f ms per frame over %d frames; "
              "last packet to presentation %.1f ms per frame\n",
              engine.name, page.first_frame_ms, jitter_buffer_ms(outcome->stats), outcome->decoded(),
              present.is_number() ? present.get<double>() : -1.0);
}

INSTANTIATE_TEST_SUITE_P(, ViewerPage,
                         ::testing::Values(Engine{"Chromium", ""}, Engine{"QtWebEngine", kWebEnginePage}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovindra::rtc::interop
