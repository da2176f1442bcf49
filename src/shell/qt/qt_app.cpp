#include "shell/qt/qt_app.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QIcon>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/tray_labels.hpp"
#include "session/host/approval_window.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::shell::qt {

namespace {

namespace logging = utils::logging;

// Runs `work` on the GUI thread and waits for its result. Callers are other threads that the
// GUI thread never waits for (the blocking pool, tasks), or the GUI thread itself.
template <class Work>
auto on_gui_thread_and_wait(Work work) -> decltype(work()) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return work();
  decltype(work()) result{};
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { result = work(); }, Qt::BlockingQueuedConnection);
  return result;
}

// As above, for requests of session tasks: it gives up after a while, so that a request made while
// the event loop ends cannot hold its task, and with it the runtime's stop, forever. The work is
// dropped when `context` has gone by the time it would run.
template <class Work>
auto on_gui_thread_within(QObject* context, Work work) -> std::optional<decltype(work())> {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return work();
  auto answer = std::make_shared<std::promise<decltype(work())>>();
  auto result = answer->get_future();
  QMetaObject::invokeMethod(
      context, [answer, work = std::move(work)]() mutable { answer->set_value(work()); }, Qt::QueuedConnection);
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

const std::string kWindowSystemSilent = "the window system did not answer";

QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QIcon application_icon() {
  QIcon icon;
  for (const char* name : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "128x128@2x"})
    icon.addFile(QStringLiteral(":/zelvora/icons/%1.png").arg(QLatin1String(name)));
  return icon;
}

std::map<std::string, std::string> environment_map(std::initializer_list<const char*> names) {
  std::map<std::string, std::string> values;
  for (const char* name : names)
    if (const char* value = std::getenv(name)) values[name] = value;
  return values;
}

unsigned runtime_thread_count() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

WindowOptions approval_window_options(QString title) {
  // It always opens the page's approval route, whatever address it was given.
  return {.label = "approval", .title = std::move(title), .size = {440, 400}, .minimum_size = {440, 400},
          .page = QStringLiteral("index.html"),
          .startup_script = QStringLiteral("if (!location.hash.startsWith('#/approval')) location.hash = '#/approval';"),
          .stays_on_top = true, .deleted_on_close = true};
}

QtApp::QtApp(const app::UiAssets& assets, std::filesystem::path program)
    : package_{.shell_version = std::string("Qt ") + qVersion()},
      autostart_(app::XdgAutostart::entry_path(environment_map({"XDG_CONFIG_HOME", "HOME"})), std::move(program)),
      shell_(assets, [this](PageCall call) { handle_call(std::move(call)); }),
      threads_(runtime_thread_count(), 4) {
  QApplication::setWindowIcon(application_icon());
  shell_.open_window({.label = "main", .title = QStringLiteral("Zelvora"), .size = {1120, 720},
                      .minimum_size = {860, 560}, .page = QStringLiteral("index.html")},
                     [this](WebWindow& window) { return on_main_window_close(window); });
}

QtApp::~QtApp() {
  threads_.stop();
  state().clear();
}

void QtApp::handle_call(PageCall call) {
  commands::CommandRequest request;
  request.name = call.command;
  request.payload = std::move(call.args);
  request.channel = std::move(call.channel);
  request.respond = [reply = call.reply](commands::CommandAnswer answer) { reply(answer.ok, std::move(answer.json)); };
  if (!commands::invoke_handler(*this, std::move(request)))
    call.reply(false, nlohmann::json(commands::not_found_text(call.command)).dump());
}

bool QtApp::on_main_window_close(WebWindow& window) {
  const auto state = this->state().get<state::AppState>();
  if (!state) return false;
  auto settings = base::read(state->settings);
  if (!settings || !(*settings)->close_to_tray) {
    QCoreApplication::exit(0);
    return false;
  }
  // Hidden without an icon to bring it back, the program would run on out of reach.
  if (!tray_) {
    quit("ovindra_lib::app::window", "quit requested by closing the main window: the desktop has no notification area");
    return false;
  }
  window.hide();
  return true;
}

void QtApp::quit(std::string_view target, std::string_view why) {
  logging::info(target, std::string(why));
  QCoreApplication::exit(0);
}

Result<void> QtApp::build_tray() {
  if (!tray_check_) {
    tray_check_ = new QTimer(&shell_);
    QObject::connect(tray_check_, &QTimer::timeout, &shell_, [this] { follow_notification_area(); });
    tray_check_->start(2000);
  }
  if (!Tray::available()) return {};
  const auto labels = commands::tray::labels(commands::tray::current_language(*this));
  const QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) return unexpected(base::AppError::internal("application icon is missing"));
  tray_ = std::make_unique<Tray>(
      icon, Tray::Labels{text_of(labels.show), text_of(labels.quit)}, QString::fromStdString(commands::tray::tooltip_text(*this)),
      [this] { show_main_window(); }, [this] { quit("ovindra_lib::app::tray", "quit requested from tray"); });
  return {};
}

void QtApp::follow_notification_area() {
  const bool available = Tray::available();
  if (available == static_cast<bool>(tray_)) return;
  if (!available) {
    logging::info("ovindra_lib::app::tray", "the notification area went away; showing the main window");
    tray_.reset();
    show_main_window();
    return;
  }
  logging::info("ovindra_lib::app::tray", "a notification area appeared; adding the tray icon");
  if (auto built = build_tray(); !built) logging::warn("ovindra_lib::app::tray", "cannot add the tray icon: " + built.error().text());
}

Expected<void, std::string> QtApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  shell_.emit_event(event, payload);
  return {};
}

void QtApp::show_main_window() {
  if (!shell_.window("main")) {
    logging::error("ovindra_lib::app::window", "main window is missing");
    return;
  }
  shell_.show_window("main");
}

Expected<bool, std::string> QtApp::open_approval_window(std::string_view title) {
  auto built = on_gui_thread_within(&shell_, [this, title = text_of(title)] {
    if (WebWindow* existing = shell_.window("approval")) {
      existing->setWindowTitle(title);
      existing->show_and_focus();
      return false;
    }
    // The engine's switches are the process's, so this window runs with the main window's.
    WebWindow& window = shell_.open_window(approval_window_options(title), [this](WebWindow&) {
      session::host::approval::decline_on_window_close(*this);
      return false;
    });
    window.show_and_focus();
    return true;
  });
  if (!built) return unexpected(kWindowSystemSilent);
  return *built;
}

Expected<void, std::string> QtApp::destroy_approval_window() {
  if (!on_gui_thread_within(&shell_, [this] {
        shell_.destroy_window("approval");
        return true;
      }))
    return unexpected(kWindowSystemSilent);
  return {};
}

Expected<void, std::string> QtApp::request_attention(std::string_view window) {
  auto found = on_gui_thread_within(&shell_, [this, label = std::string(window)] {
    WebWindow* target = shell_.window(label);
    if (target) QApplication::alert(target, 0);
    return target != nullptr;
  });
  if (!found) return unexpected(kWindowSystemSilent);
  if (!*found) return unexpected("there is no window " + std::string(window));
  return {};
}

Expected<void, std::string> QtApp::set_tray_labels(std::string_view show, std::string_view quit) {
  on_gui_thread_and_wait([&] {
    if (tray_) tray_->relabel({text_of(show), text_of(quit)});
    return true;
  });
  return {};
}

Expected<void, std::string> QtApp::set_tray_tooltip(std::string_view text) {
  on_gui_thread_and_wait([&] {
    if (tray_) tray_->set_tooltip(text_of(text));
    return true;
  });
  return {};
}

Expected<void, std::string> QtApp::open_url(std::string_view url) {
  const QUrl link(text_of(url), QUrl::StrictMode);
  if (!link.isValid() || link.scheme() != QLatin1String("https"))
    return unexpected(std::string("only https links are opened"));
  if (!on_gui_thread_and_wait([&] { return QDesktopServices::openUrl(link); }))
    return unexpected(std::string("the desktop has no program to open the link"));
  return {};
}

std::optional<std::filesystem::path> QtApp::pick_folder(const std::string& title) {
  const QString folder = on_gui_thread_and_wait(
      [&] { return QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title)); });
  if (folder.isEmpty()) return std::nullopt;
  return std::filesystem::path(folder.toStdString());
}

Expected<void, std::string> QtApp::open_folder(const std::filesystem::path& folder) {
  const QUrl link = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
  if (!on_gui_thread_and_wait([&] { return QDesktopServices::openUrl(link); }))
    return unexpected(std::string("the desktop has no file browser to show the folder"));
  return {};
}

}  // namespace ovindra::shell::qt
