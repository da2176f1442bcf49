// Opens the test pages in a real window and answers their commands, so the page bridge can be
// checked from a page: it prints each "report" call's arguments as one line and quits on "done".
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <thread>

#include "shell/qt/desktop_shell.hpp"
#include "shell/qt/qt_app.hpp"
#include "shell/qt/scheme_handler.hpp"

namespace ovindra::shell {
extern const app::UiAssets shell_test_pages;
}

using namespace ovindra::shell::qt;

namespace {

// Approval windows opened one after another, each destroyed once its page has reached the shell,
// as the program does for one request after another. The answer tells how many pages reached it,
// and how many of them on the approval route; a page that never does ends the run.
class ApprovalWindowCycle {
 public:
  explicit ApprovalWindowCycle(DesktopShell& shell) : shell_(shell) {
    stalled_.setSingleShot(true);
    stalled_.setInterval(15000);
    QObject::connect(&stalled_, &QTimer::timeout, [this] { finish(); });
  }

  void start(int count, std::function<void(bool, std::string)> reply) {
    wanted_ = count;
    reply_ = std::move(reply);
    open_next();
  }

  void page_reached(const std::string& hash) {
    ++reached_;
    if (hash == "#/approval") ++routed_;
    // Not from inside the window's own call.
    QTimer::singleShot(0, [this] {
      shell_.destroy_window("approval");
      if (reached_ < wanted_) open_next();
      else finish();
    });
  }

 private:
  void open_next() {
    WindowOptions options = approval_window_options(QStringLiteral("approval"));
    options.page = QStringLiteral("test/approval.html");
    shell_.open_window(std::move(options), nullptr).show_and_focus();
    stalled_.start();
  }
  void finish() {
    stalled_.stop();
    if (reply_) reply_(true, nlohmann::json{{"reached", reached_}, {"routed", routed_}}.dump());
    reply_ = nullptr;
  }

  DesktopShell& shell_;
  QTimer stalled_;
  int wanted_ = 0;
  int reached_ = 0;
  int routed_ = 0;
  std::function<void(bool, std::string)> reply_;
};

}  // namespace

int main(int argc, char** argv) {
  register_app_scheme();
  QApplication application(argc, argv);
  configure_engine_switches();
  const QString page = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("test/bridge.html");

  DesktopShell* shell = nullptr;
  std::unique_ptr<ApprovalWindowCycle> approval_windows;
  shell = new DesktopShell(ovindra::shell::shell_test_pages, [&shell, &approval_windows](PageCall call) {
    if (call.command == "report") {
      std::printf("%s\n", call.args.dump().c_str());
      std::fflush(stdout);
      call.reply(true, "null");
    } else if (call.command == "done") {
      call.reply(true, "null");
      shell->quit(0);
    } else if (call.command == "cycleApprovalWindows") {
      approval_windows = std::make_unique<ApprovalWindowCycle>(*shell);
      approval_windows->start(call.args.value("count", 1), call.reply);
    } else if (call.command == "approvalPage") {
      call.reply(true, "null");
      if (approval_windows) approval_windows->page_reached(call.args.value("hash", ""));
    } else if (call.command == "echo") {
      call.reply(true, call.args.dump());
    } else if (call.command == "fail") {
      call.reply(false, R"({"code":"validation","key":"portRange","message":"m"})");
    } else if (call.command == "emit") {
      // From another thread, as background tasks do.
      std::thread([shell, args = call.args] {
        for (int i = 0; i < args.value("count", 1); ++i) shell->emit_event(args.value("event", "test://event"), i);
      }).join();
      call.reply(true, "null");
    } else if (call.command == "stream") {
      auto text = call.channel(call.args["events"]);
      auto binary = call.channel(call.args["frames"]);
      if (!text || !binary) return call.reply(false, "\"no channel\"");
      const int count = call.args.value("count", 100);
      std::thread([text, binary, count] {
        for (int i = 0; i < count; ++i) {
          text->send_text(nlohmann::json{{"seq", i}}.dump());
          binary->send_binary({static_cast<std::uint8_t>(i), 0, 255});
        }
      }).detach();
      call.reply(true, "null");
    } else {
      call.reply(false, nlohmann::json("Command " + call.command + " not found").dump());
    }
  });
  WebWindow& window = shell->open_window({.label = "main", .title = "Zelvora", .size = {1120, 720},
                                          .minimum_size = {860, 560}, .page = page},
                                         nullptr);
  window.show_and_focus();
  QTimer::singleShot(240000, [] { QCoreApplication::exit(3); });
  const int status = application.exec();
  approval_windows.reset();
  delete shell;
  return status;
}
