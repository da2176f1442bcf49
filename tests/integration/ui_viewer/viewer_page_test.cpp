// The viewer's built page in headless Chromium and in Qt WebEngine against the real host
// session in network namespaces of the test's own, through a shell facility the test controls:
// the live view plays the host's moving screen, shows the code the host shows, passes a key to
// the host's X server while control is allowed and none after it is withdrawn, and shows the end
// screen when the person at the host ends the session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "integration/rtc_media/chromium_call.hpp"
#include "integration/ui_viewer/host_session_call.hpp"
#include "session/host/verification_code.hpp"

namespace ovindra::rtc::interop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr const char* kSessionId = "4f6c2a7e-0d7b-4c1e-9f3a-2b8d5e6a7c90";
// The host program's Remote ID; the name stands in for what the host's acceptance says.
constexpr const char* kHostId = "111222333";
constexpr const char* kPeerName = "<img src=x onerror=\"window.__injected=true\">";
constexpr unsigned int kKeycodeA = 38, kKeycodeB = 56;  // evdev keymap
// The stage's accessible name while control is allowed.
constexpr std::string_view kControlHint = "Your mouse and keyboard control";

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

// The viewer's native side, played by the test as the viewer session does: the hello on the
// LAN connection, the snapshots and the commands' answers for the page, and the host's answer
// forwarded; beside it the person at the host, through the host program's commands.
class ViewerSide : public PageHost {
 public:
  ViewerSide(std::filesystem::path dist, std::string engine) : dist_(std::move(dist)), engine_(std::move(engine)) {}

  std::string start_path() const override { return "/index.html#/session"; }

  std::string serve(const std::string& method, const std::string& path, const std::string& body, const Send& signal) override {
    if (path == "/poll") {
      Json items = Json::array();
      for (; !outbox_.empty(); outbox_.pop_front()) items.push_back(outbox_.front());
      return items.dump();
    }
    if (method == "GET") return serve_file(path);
    if (path == "/invoke") return invoke(Json::parse(body, nullptr, false), signal).dump();
    if (path == "/done") done(Json::parse(body, nullptr, false));
    if (path == "/stats") stats_ = Json::parse(body, nullptr, false);
    if (path == "/error") problems.push_back("the test shell: " + body);
    return "";
  }

  void on_signal(const Json& message) override {
    const auto type = message.value("type", std::string());
    if (type == "offer" && offer_.empty()) {
      offer_ = message.value("sdp", std::string());
      emit("session://changed", snapshot("negotiating"));
    } else if (type == "bye") {
      bye = message.value("reason", std::string());
    }
  }

  void on_host_event(const Json& event) override {
    const auto name = event.value("event", std::string());
    if (name == "changed" && event["snapshot"]["verificationCode"].is_string()) host_code = event["snapshot"]["verificationCode"];
    if (name == "key") key_down[event.value("keycode", 0u)] = event.value("down", false);
    if (name == "ended") host_end = event["reason"].dump();
    if (name == "error") problems.push_back("the host: " + event.value("text", std::string()));
  }

  void on_tick(Clock::time_point now, const Send& signal, const Send& command) override {
    if (!said_hello_) {
      signal({{"type", "hello"}, {"protocol", 1}, {"remoteId", "444555666"}, {"name", "viewer"}, {"targetId", kHostId},
              {"appVersion", "0.2.0"}});
      said_hello_ = true;
    }
    step(now, command);
  }

  bool finished() const override { return stage_ == Stage::Finished; }

  const Json& stats() const { return stats_; }

  // What the page and the host showed.
  std::vector<std::string> problems;
  std::vector<std::string> reports;
  std::vector<std::string> log;
  std::map<unsigned int, bool> key_down;
  std::string code, host_code, live_text, end_text, focus_granted, bye, host_end;
  bool a_down_with_control = false, b_down_without_control = true;
  int picture_levels = 0;
  bool injected = false;
  int images = -1;
  double first_frame_ms = -1;

 private:
  enum class Stage { Loading, Connected, Playing, Looked, Granting, Granted, Withdrawing, Withdrawn, Ending, Ended, Finished };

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

  Json snapshot(const std::string& phase) const {
    const bool ended = phase == "ended";
    return {{"id", kSessionId},
            {"role", "viewer"},
            {"phase", phase},
            {"peer", {{"remoteId", kHostId}, {"name", kPeerName}, {"address", "10.77.0.1:47800"}}},
            {"createdAtMs", 0},
            {"connectedAtMs", connected_at_ms_ ? Json(connected_at_ms_) : Json()},
            {"decisionDeadlineMs", nullptr},
            {"offerSdp", ended || offer_.empty() ? Json() : Json(offer_)},
            {"offerRevision", ended || offer_.empty() ? 0 : 1},
            {"relayOnly", false},
            {"viaServer", false},
            {"iceServers", nullptr},
            {"controlAllowed", false},
            {"verificationCode", code.empty() || ended ? Json() : Json(code)},
            {"approvalInWindow", false},
            {"peerAppVersion", nullptr},
            {"end", ended ? Json{{"kind", "remoteEnded"}} : Json()}};
  }

  Json invoke(const Json& request, const Send& signal) {
    const auto cmd = request.value("cmd", std::string());
    const auto& args = request.contains("args") ? request["args"] : Json();
    auto ok = [](Json result) { return Json{{"ok", true}, {"result", std::move(result)}}; };
    if (cmd == "get_device_overview")
      return ok({{"remoteId", "444555666"}, {"remoteIdFormatted", "444 555 666"}, {"remoteIdSource", "local"},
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
      signal({{"type", "answer"}, {"sdp", sdp}});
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
  void key(const char* code, const char* type) { act({{"action", "key"}, {"code", code}, {"type", type}}); }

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
      std::filesystem::create_directories(ZELVORA_TEST_RESULTS);
      const auto shot = std::filesystem::path(ZELVORA_TEST_RESULTS) / ("viewer-page-" + engine_ + ".png");
      std::ofstream(shot, std::ios::binary) << base64_decode(png.substr(png.find(',') + 1));
      std::printf("%s: the live view's picture is in %s\n", engine_.c_str(), shot.c_str());
      stage_ = Stage::Looked;
    } else if (action == "key" && stage_ == Stage::Granted && result.value("type", "") == "keydown") {
      focus_granted = result.value("focus", std::string());
    }
  }

  bool logged(std::string_view text) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line == text; });
  }
  bool due(Clock::time_point now) const { return next_at_ != Clock::time_point{} && now >= next_at_; }

  // The session's course, one step at a time as the page and the host answer. The page's own
  // log lines say when it has taken a change of control; a moment later its capture exists.
  void step(Clock::time_point now, const Send& command) {
    switch (stage_) {
      case Stage::Connected:
        if (stats_.value("framesDecoded", 0) == 0) return;
        first_frame_ms = stats_.value("firstFrameMs", -1.0);
        stage_ = Stage::Playing;
        next_at_ = now + 4s;  // long enough for the buffer delay to settle
        return;
      case Stage::Playing:
        if (!due(now)) return;
        act({{"action", "text"}});
        act({{"action", "picture"}});
        next_at_ = {};
        return;
      case Stage::Looked:
        command({{"cmd", "control"}, {"allowed", true}});
        stage_ = Stage::Granting;
        return;
      case Stage::Granting:
        if (!logged("viewer UI: the host allowed control")) return;
        stage_ = Stage::Granted;
        next_at_ = now + 300ms;
        return;
      case Stage::Granted:
        // Pressed again until the page's focus is on the stage; then the host's X server is asked
        // until the key is down there, and the key goes up again.
        if (focus_granted.rfind(kControlHint, 0) != 0) {
          if (due(now) && presses_++ < 5) {
            key("KeyA", "keydown");
            next_at_ = now + 2s;
          }
        } else if (key_down[kKeycodeA]) {
          a_down_with_control = true;
          key("KeyA", "keyup");
          command({{"cmd", "control"}, {"allowed", false}});
          stage_ = Stage::Withdrawing;
        } else if (due(now) && queries_++ < 20) {
          command({{"cmd", "key"}, {"keycode", kKeycodeA}});
          next_at_ = now + 250ms;
        }
        return;
      case Stage::Withdrawing:
        if (!logged("viewer UI: the host withdrew control")) return;
        stage_ = Stage::Withdrawn;
        key("KeyB", "keydown");
        next_at_ = now + 1500ms;
        return;
      case Stage::Withdrawn:
        if (!due(now)) return;
        if (!asked_b_) {
          key_down.erase(kKeycodeB);
          command({{"cmd", "key"}, {"keycode", kKeycodeB}});
          asked_b_ = true;
        } else if (key_down.contains(kKeycodeB)) {
          b_down_without_control = key_down[kKeycodeB];
          key("KeyB", "keyup");
          command({{"cmd", "end"}});
          stage_ = Stage::Ending;
        }
        return;
      case Stage::Ending:
        // The host's bye ends the viewer's session as the other side's end.
        if (bye.empty()) return;
        emit("session://changed", snapshot("ended"));
        stage_ = Stage::Ended;
        next_at_ = now + 1s;
        return;
      case Stage::Ended:
        if (!due(now)) return;
        act({{"action", "text"}});
        next_at_ = {};
        return;
      default:
        return;
    }
  }

  std::filesystem::path dist_;
  std::string engine_;
  std::string offer_;
  std::deque<Json> outbox_;
  Json stats_ = Json::object();
  Stage stage_ = Stage::Loading;
  std::int64_t connected_at_ms_ = 0;
  Clock::time_point next_at_{};
  int presses_ = 0, queries_ = 0;
  bool said_hello_ = false, asked_b_ = false;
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

  ViewerSide page(ZELVORA_UI_DIST, engine.name);
  const auto outcome = call_host_session(page, ZELVORA_HOST_SESSION_PROGRAM, engine.webengine_page);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(page.problems, std::vector<std::string>{});
  const auto& stats = page.stats();

  // Connected once, not through a relay. The type is read at the moment the connection is up,
  // when Chromium 156 has sometimes not named its selected pair yet.
  ASSERT_EQ(page.reports.size(), 1u);
  EXPECT_TRUE(page.reports[0] == R"({"connectionType":"direct","state":"connected"})" ||
              page.reports[0] == R"({"connectionType":"unknown","state":"connected"})")
      << page.reports[0];

  // The host's moving screen, and the code the host shows; the peer's name stays text.
  EXPECT_GT(page.picture_levels, 16);
  ASSERT_FALSE(page.code.empty());
  EXPECT_EQ(page.code, page.host_code);
  EXPECT_NE(page.live_text.find(page.code), std::string::npos) << page.live_text;
  EXPECT_NE(page.live_text.find(kPeerName), std::string::npos) << page.live_text;
  EXPECT_FALSE(page.injected);
  EXPECT_EQ(page.images, 0);

  // Control granted: the key is down at the host's X server; withdrawn: a key stays up there.
  EXPECT_EQ(page.focus_granted.rfind(kControlHint, 0), 0u) << page.focus_granted;
  EXPECT_TRUE(page.a_down_with_control);
  EXPECT_FALSE(page.b_down_without_control);

  // The person at the host ends it: the host's bye, and the end screen with its reason.
  EXPECT_EQ(page.bye, "ended");
  EXPECT_EQ(page.host_end, R"({"kind":"localEnded"})");
  EXPECT_NE(page.end_text.find("Session ended"), std::string::npos) << page.end_text;
  EXPECT_NE(page.end_text.find("The other computer ended the session."), std::string::npos) << page.end_text;

  for (const auto& line : page.log)
    if (line.find("answer ready") != std::string::npos) std::printf("%s: %s\n", engine.name, line.c_str());
  const auto& present = stats.contains("receiveToPresentMs") ? stats["receiveToPresentMs"] : Json();
  std::printf("%s: first offer to first decoded frame %.0f ms; jitter-buffer delay %.1f ms per frame over %d frames; "
              "last packet to presentation %.1f ms per frame\n",
              engine.name, page.first_frame_ms, jitter_buffer_ms(stats), stats.value("framesDecoded", 0),
              present.is_number() ? present.get<double>() : -1.0);
}

INSTANTIATE_TEST_SUITE_P(, ViewerPage,
                         ::testing::Values(Engine{"Chromium", ""}, Engine{"QtWebEngine", kWebEnginePage}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovindra::rtc::interop
