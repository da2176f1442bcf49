#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/harness_fixture.hpp"

namespace ovindra::testing {
namespace {

using Json = nlohmann::ordered_json;

class Dispatcher : public HarnessTest {};

const Json session_ended = {{"code", "validation"}, {"key", "sessionEnded"}, {"message", "This session has already ended"}};

TEST_F(Dispatcher, NamesMatchExactly) {
  HarnessProcess harness(root_);
  EXPECT_EQ(harness.call("get_session"), (Json{{"id", 1}, {"ok", true}, {"result", nullptr}}));
  for (const char* name : {"get_Session", "get_session ", "get_sessions", "", "x"}) {
    const Json answer = harness.call(name);
    EXPECT_EQ(answer["ok"], false) << name;
    EXPECT_EQ(answer["error"], std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatcher, EveryCommandIsRegistered) {
  HarnessProcess harness(root_);
  const char* names[] = {"get_device_overview", "validate_remote_id", "get_server_status", "reconnect_server",
                         "request_new_remote_id", "get_session", "connect_to_device", "respond_to_request",
                         "set_remote_control", "send_session_answer", "send_session_candidate",
                         "send_session_candidates_done", "report_viewer_state", "end_session", "start_preview",
                         "stop_preview", "request_preview_keyframe", "list_monitors", "get_app_info", "get_settings",
                         "update_settings", "list_history", "delete_history_entry", "clear_history",
                         "get_update_status", "check_for_updates", "open_update_download", "read_log",
                         "open_log_dir", "pick_log_dir", "log_ui_event"};
  for (const char* name : names) {
    const Json answer = harness.call(name);
    EXPECT_NE(answer.value("error", Json()), Json(std::string("Command ") + name + " not found")) << name;
  }
}

TEST_F(Dispatcher, MissingAndMalformedArguments) {
  HarnessProcess harness(root_);
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"end_session", Json::object(),
       "invalid args `sessionId` for command `end_session`: command end_session missing required key sessionId"},
      {"respond_to_request", {{"sessionId", uuid}},
       "invalid args `accept` for command `respond_to_request`: command respond_to_request missing required key "
       "accept"},
      {"end_session", Json::array(),
       "invalid args `sessionId` for command `end_session`: command end_session missing required key sessionId"},
      {"set_remote_control", {{"sessionId", uuid}, {"allowed", "yes"}},
       "invalid args `allowed` for command `set_remote_control`: invalid type: expected a boolean, found string"},
      {"validate_remote_id", {{"input", 123456789}},
       "invalid args `input` for command `validate_remote_id`: invalid type: expected a string, found number"},
      {"respond_to_request", {{"sessionId", uuid}, {"accept", true}, {"allowControl", 1}},
       "invalid args `allowControl` for command `respond_to_request`: invalid type: expected a boolean or null, "
       "found number"},
  };
  for (const auto& c : cases) EXPECT_EQ(harness.call(c.command, c.args)["error"], c.error) << c.command << c.args;

  const Json not_uuid = harness.call("end_session", {{"sessionId", "123"}});
  EXPECT_TRUE(not_uuid["error"].get<std::string>().starts_with(
      "invalid args `sessionId` for command `end_session`: UUID parsing failed: "))
      << not_uuid;

  const Json bytes = harness.send({{"cmd", "log_ui_event"}, {"rawBody", "hello"}});
  EXPECT_EQ(bytes["error"],
            "invalid args `message` for command `log_ui_event`: command log_ui_event expected a value for key message "
            "but the IPC call used a bytes payload");
}

TEST_F(Dispatcher, SessionIdsInEveryTextFormReachTheBody) {
  HarnessProcess harness(root_);
  for (const char* id : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                         "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8"}) {
    EXPECT_EQ(harness.call("end_session", {{"sessionId", id}})["error"], session_ended) << id;
  }
  for (const char* id : {"67e55044-10b1-426f-9247-bb680e5fe0c", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
                         "67e55044x10b1-426f-9247-bb680e5fe0c8", "urn:uid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                         "g7e5504410b1426f9247bb680e5fe0c8"}) {
    EXPECT_TRUE(harness.call("end_session", {{"sessionId", id}})["error"].is_string()) << id;
  }
}

TEST_F(Dispatcher, OptionalArgumentsAndExtraMembers) {
  HarnessProcess harness(root_);
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // A missing or null allowControl reads as none, so the body runs.
  EXPECT_EQ(harness.call("respond_to_request", {{"sessionId", uuid}, {"accept", true}})["error"], session_ended);
  EXPECT_EQ(harness.call("respond_to_request", {{"sessionId", uuid}, {"accept", false}, {"allowControl", nullptr}})["error"],
            session_ended);
  EXPECT_EQ(harness.call("start_preview", {{"frames", {{"__channel", "f"}}}, {"events", {{"__channel", "e"}}}})["result"],
            nullptr);
  EXPECT_EQ(harness.call("start_preview", {{"frames", "not a channel"}, {"events", {{"__channel", "e"}}}})["error"],
            "invalid args `frames` for command `start_preview`: expected a channel created by the page for this call");

  const Json log = harness.call("read_log", {{"unused", 1}, {"more", {1, 2}}});
  EXPECT_EQ(log["ok"], true) << log;
  EXPECT_EQ(harness.call("validate_remote_id", {{"input", "123456789"}, {"extra", true}})["result"], "123456789");
}

TEST_F(Dispatcher, FailedBodyAnswersTheErrorObjectWithoutLogging) {
  HarnessProcess harness(root_);
  EXPECT_EQ(harness.call("update_settings", {{"settings", {{"maxFps", 0}}}})["error"],
            (Json{{"code", "validation"}, {"key", "fpsRange"}, {"message", "FPS must be between 5 and 60"}}));
  harness.call("log_ui_event", {{"message", "marker line"}});
  for (int attempt = 0; attempt < 50; ++attempt) {
    const Json lines = harness.call("read_log")["result"]["lines"];
    if (lines.dump().find("marker line") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    EXPECT_EQ(lines.dump().find("FPS must be"), std::string::npos);
    return;
  }
  FAIL() << "the marker line never reached the log";
}

}  // namespace
}  // namespace ovindra::testing
