/*
 * Binds command names to small bodies that read their arguments, call the function or service
 * behind the command and shape its outcome for the page. The dispatcher finds a row by name: a
 * body returning CommandOutcome runs directly in the dispatcher, one returning an awaitable is
 * spawned as a task. An argument failure leaves the body as plain text before the work starts,
 * while an AppError from the work leaves as an error object. The bodies keep no state between
 * calls; they look up the shared services through Arguments when they run.
 */
#include "commands/command_table.hpp"

#include <array>

#include "base/blocking.hpp"
#include "commands/app_info.hpp"
#include "commands/device_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/log_commands.hpp"
#include "commands/preview_commands.hpp"
#include "commands/server_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/update_commands.hpp"
#include "server/server_service.hpp"
#include "session/session_manager.hpp"
#include "session/web_records.hpp"
#include "state/app_state.hpp"
#include "storage/history/entry.hpp"
#include "update/update_service.hpp"

namespace ovindra::commands {

namespace {

using Json = nlohmann::ordered_json;
using ovindra::base::AppError;
using boost::asio::awaitable;
using server::ServerService;
using session::SessionManager;
using state::AppState;
using update::UpdateService;

// A body's outcome as the page receives it: the record's JSON form, null for no result.
template <class T>
CommandOutcome answer(Result<T> result) {
  if (!result) return unexpected(CommandFailure(result.error()));
  // A void result has no value to dereference, so this must be decided at compile time.
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    // T must be a type the JSON library converts by itself, such as a string. The program's own
    // records go through answer_record instead.
    return Json(*result);
  }
}

template <class T>
CommandOutcome answer_records(Result<std::vector<T>> result) {
  if (!result) return unexpected(CommandFailure(result.error()));
  // Starts as an array, not as the default null, so that an empty list reaches the page as [].
  Json records = Json::array();
  for (const auto& record : *result) records.push_back(to_json(record));
  return records;
}

// For types with a one-argument to_json that returns the JSON, found through the namespace of T.
// That is not the two-argument form the JSON library looks for, which is why answer() does not
// serve here.
template <class T>
CommandOutcome answer_record(Result<T> result) {
  if (!result) return unexpected(CommandFailure(result.error()));
  return to_json(*result);
}

// The sessionId commands share one shape: sessions, the id, then their own arguments.
template <class Send>
CommandOutcome session_command(Arguments& args, Send send) {
  // The shared pointer stays in this frame and keeps the manager alive while `send` uses the plain
  // reference. A missing manager is reported before a bad id, and a bad id before the command's
  // own arguments.
  auto sessions = OVINDRA_TRY(args.managed<SessionManager>("sessions"));
  auto id = OVINDRA_TRY(args.session_id("sessionId"));
  return send(*sessions, id);
}

// The language code of the settings; none when they cannot be read, which picks Uzbek texts.
std::optional<std::string_view> settings_language(ovindra::base::AppHandle& app) {
  auto state = app.state().get<AppState>();
  if (!state) return std::nullopt;
  auto settings = base::read(state->settings);
  if (!settings) return std::nullopt;
  // The enum's number is the index, so language_texts must keep the order of the language enum.
  // The view points into that table and not into the settings, so it outlives the reading above.
  return storage::settings::language_texts[static_cast<std::size_t>((*settings)->language)];
}

// The size must equal the number of rows. A surplus row would not compile, but a missing one would
// leave a blank Command with an empty name and a null body. The plus sign turns a lambda without
// captures into a function pointer, whose return type selects MainBody or TaskBody.
const std::array<Command, 31> table{{
    {"get_device_overview", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       auto sessions = OVINDRA_TRY(args.managed<SessionManager>("sessions"));
       return answer_record(get_device_overview(*state, *sessions));
     }},
    {"validate_remote_id", +[](Arguments& args) -> CommandOutcome {
       auto input = OVINDRA_TRY(args.text("input"));
       // On success the page gets the ID's plain digits back, not just a yes, so it can use the
       // answer as the normalised input.
       return answer(validate_remote_id(input));
     }},
    {"get_server_status", +[](Arguments& args) -> CommandOutcome {
       auto server = OVINDRA_TRY(args.managed<ServerService>("server"));
       return to_json(server->status());
     }},
    {"reconnect_server", +[](Arguments& args) -> CommandOutcome {
       auto server = OVINDRA_TRY(args.managed<ServerService>("server"));
       server->request_reconnect();
       // Null says only that the request was made; the outcome of the reconnect is not part of
       // this answer.
       return Json(nullptr);
     }},
    {"request_new_remote_id", +[](Arguments& args) -> awaitable<CommandOutcome> {
       auto server = args.managed<ServerService>("server");
       // Task bodies test their results by hand, because a coroutine must leave by co_return and
       // cannot use a plain return.
       if (!server) co_return unexpected(CommandFailure(server.error()));
       auto requesting = request_new_remote_id(**server);  // apart from the co_await, for g++ 12
       co_return answer(co_await std::move(requesting));
     }},
    {"get_session", +[](Arguments& args) -> CommandOutcome {
       auto sessions = OVINDRA_TRY(args.managed<SessionManager>("sessions"));
       return answer(get_session(*sessions));
     }},
    {"connect_to_device", +[](Arguments& args) -> CommandOutcome {
       auto target = OVINDRA_TRY(args.text("target"));
       return answer(connect_to_device(args.app(), target));
     }},
    {"respond_to_request", +[](Arguments& args) -> CommandOutcome {
       return session_command(args, [&](SessionManager& sessions, const boost::uuids::uuid& id) -> CommandOutcome {
         auto accept = OVINDRA_TRY(args.boolean("accept"));
         // Stays empty when the page leaves it out or sends null, so respond_to_request can tell
         // "not stated" from an explicit false.
         auto allow_control = OVINDRA_TRY(args.optional_boolean("allowControl"));
         return answer(respond_to_request(sessions, id, accept, allow_control));
       });
     }},
    {"set_remote_control", +[](Arguments& args) -> CommandOutcome {
       return session_command(args, [&](SessionManager& sessions, const boost::uuids::uuid& id) -> CommandOutcome {
         auto allowed = OVINDRA_TRY(args.boolean("allowed"));
         return answer(set_remote_control(sessions, id, allowed));
       });
     }},
    {"send_session_answer", +[](Arguments& args) -> CommandOutcome {
       return session_command(args, [&](SessionManager& sessions, const boost::uuids::uuid& id) -> CommandOutcome {
         auto sdp = OVINDRA_TRY(args.text("sdp"));
         return answer(send_session_answer(sessions, id, std::move(sdp)));
       });
     }},
    {"send_session_candidate", +[](Arguments& args) -> CommandOutcome {
       return session_command(args, [&](SessionManager& sessions, const boost::uuids::uuid& id) -> CommandOutcome {
         // The reader's own failure text is wrapped with the key and the command name, so a
         // malformed candidate never reaches the session.
         auto candidate = OVINDRA_TRY(args.record("candidate", session::read_web_candidate));
         return answer(send_session_candidate(sessions, id, std::move(candidate)));
       });
     }},
    {"send_session_candidates_done", +[](Arguments& args) -> CommandOutcome {
       return session_command(args, [](SessionManager& sessions, const boost::uuids::uuid& id) -> CommandOutcome {
         return answer(send_session_candidates_done(sessions, id));
       });
     }},
    {"report_viewer_state", +[](Arguments& args) -> CommandOutcome {
       return session_command(args, [&](SessionManager& sessions, const boost::uuids::uuid& id) -> CommandOutcome {
         auto report = OVINDRA_TRY(args.record("report", session::read_viewer_report));
         return answer(report_viewer_state(sessions, id, std::move(report)));
       });
     }},
    {"end_session", +[](Arguments& args) -> CommandOutcome {
       return session_command(args, [](SessionManager& sessions, const boost::uuids::uuid& id) -> CommandOutcome {
         return answer(end_session(sessions, id));
       });
     }},
    {"start_preview", +[](Arguments& args) -> awaitable<CommandOutcome> {
       // An ordinary lambda, called on the spot, so that OVINDRA_TRY can leave early inside it;
       // the coroutine then has a single result to test. The first argument that fails decides the
       // text, in the order state, monitorId, frames, events.
       auto request = [&]() -> Expected<std::pair<std::shared_ptr<AppState>, PreviewRequest>, ArgumentError> {
         auto state = OVINDRA_TRY(args.managed<AppState>("state"));
         auto monitor = OVINDRA_TRY(args.optional_text("monitorId"));
         auto frames = OVINDRA_TRY(args.channel("frames"));
         auto events = OVINDRA_TRY(args.channel("events"));
         // The shared pointer travels with the request, so the state stays alive in the
         // coroutine's frame while start_preview is suspended.
         return std::pair(state, PreviewRequest{std::move(monitor), std::move(frames), std::move(events)});
       }();
       if (!request) co_return unexpected(CommandFailure(request.error()));
       auto started = co_await start_preview(args.app(), *request->first, std::move(request->second));
       co_return answer(std::move(started));
     }},
    {"stop_preview", +[](Arguments& args) -> awaitable<CommandOutcome> {
       auto state = args.managed<AppState>("state");
       if (!state) co_return unexpected(CommandFailure(state.error()));
       // `state` is a local of this coroutine and holds the AppState until the wait is over.
       // `args` lives in the dispatcher's task, which is itself waiting for this body.
       auto stopped = co_await stop_preview(args.app(), **state);
       co_return answer(std::move(stopped));
     }},
    {"request_preview_keyframe", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       return answer(request_preview_keyframe(*state));
     }},
    {"list_monitors", +[](Arguments& args) -> awaitable<CommandOutcome> {
       auto displays = co_await list_monitors(args.app());
       co_return answer_records(std::move(displays));
     }},
    {"get_app_info", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       return answer_record(get_app_info(args.app(), *state));
     }},
    {"get_settings", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       return answer_record(get_settings(args.app(), *state));
     }},
    {"update_settings", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       // The whole record is read before update_settings is called, so a record that cannot be
       // read changes nothing.
       auto settings = OVINDRA_TRY(args.record("settings", [](const Json& value) {
         return storage::settings::from_json(value);
       }));
       // Answers with the record that update_settings returns, not with the one the page sent.
       return answer_record(update_settings(args.app(), *state, std::move(settings)));
     }},
    {"list_history", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       return answer_records(list_history(*state));
     }},
    {"delete_history_entry", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       // Taken as plain text: unlike the session commands, no UUID form is demanded at this point.
       auto id = OVINDRA_TRY(args.text("id"));
       return answer(delete_history_entry(*state, id));
     }},
    {"clear_history", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       return answer(clear_history(*state));
     }},
    {"get_update_status", +[](Arguments& args) -> CommandOutcome {
       auto updates = OVINDRA_TRY(args.managed<UpdateService>("updates"));
       // The status comes without a Result around it, so it is turned into JSON directly and only
       // a missing service can fail this call.
       return to_json(get_update_status(*updates));
     }},
    {"check_for_updates", +[](Arguments& args) -> CommandOutcome {
       auto updates = OVINDRA_TRY(args.managed<UpdateService>("updates"));
       check_for_updates(*updates);
       // As with reconnect_server, null does not tell what the check found; get_update_status is
       // the command that reports the status.
       return Json(nullptr);
     }},
    {"open_update_download", +[](Arguments& args) -> CommandOutcome {
       auto updates = OVINDRA_TRY(args.managed<UpdateService>("updates"));
       return answer(open_update_download(args.app(), *updates));
     }},
    {"read_log", +[](Arguments& args) -> awaitable<CommandOutcome> {
       auto state = args.managed<AppState>("state");
       if (!state) co_return unexpected(CommandFailure(state.error()));
       // Copies the folder into the job, so the job does not depend on the state or on this frame.
       auto read = [folder = (*state)->active_log_dir] { return app::read_log(folder); };
       auto tail = co_await ovindra::base::run_blocking(args.app(), std::move(read));
       // Two layers of failure: the outer one means the job itself did not complete and has only a
       // text, which becomes an internal error. The inner one is read_log's own AppError and
       // passes on unchanged.
       if (!tail) co_return unexpected(CommandFailure(AppError::internal("reading the log failed: " + tail.error())));
       if (!*tail) co_return unexpected(CommandFailure(tail->error()));
       co_return (*tail)->to_json();
     }},
    {"open_log_dir", +[](Arguments& args) -> CommandOutcome {
       auto state = OVINDRA_TRY(args.managed<AppState>("state"));
       // Opens the folder read_log reads from, which need not be the one now in the settings.
       return answer(app::open_log_dir(args.app(), state->active_log_dir));
     }},
    {"pick_log_dir", +[](Arguments& args) -> awaitable<CommandOutcome> {
       const auto language = settings_language(args.app());
       // Capturing by reference works because this frame, with `language` in it, stays suspended
       // until the picker has returned. Dropping the co_await would leave the job with dangling
       // references.
       auto pick = [&args, &language] { return app::pick_log_dir(args.app(), language); };
       auto chosen = co_await ovindra::base::run_blocking(args.app(), std::move(pick));
       if (!chosen) co_return unexpected(CommandFailure(AppError::internal("folder picker failed: " + chosen.error())));
       if (!*chosen) co_return unexpected(CommandFailure(chosen->error()));
       // Three layers: the job ran, the picker did not fail, and a folder may or may not have been
       // chosen. No choice is a success with null, so the page must not treat null as an error.
       co_return **chosen ? Json(***chosen) : Json(nullptr);
     }},
    {"log_ui_event", +[](Arguments& args) -> awaitable<CommandOutcome> {
       // Nothing is awaited here; the awaitable return type is what makes this body a task, so the
       // logging runs on the async runtime and not inside the dispatcher.
       auto message = args.text("message");
       if (!message) co_return unexpected(CommandFailure(message.error()));
       app::log_ui_event(*message);
       co_return Json(nullptr);
     }},
}};

}  // namespace

// The table has static storage, so pointers to its rows stay valid after the span is gone;
// find_command relies on this.
std::span<const Command> command_table() { return table; }

}  // namespace ovindra::commands
