#include "shell/qt/web_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdio>

#include "shell/qt/scheme_handler.hpp"
#include "shell/qt/view_redraw.hpp"
#include "shell/qt/view_timeline.hpp"

namespace ovindra::shell::qt {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) { return is_app_origin(url); }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  // Page diagnostics, for developers only: they may quote page data.
  if (qEnvironmentVariableIsSet("ZELVORA_PAGE_CONSOLE"))
    std::fprintf(stderr, "page[%d] %s:%d: %s\n", static_cast<int>(level), qPrintable(source), line, qPrintable(message));
}

WebWindow::WebWindow(WindowOptions options, QWebEngineProfile& profile, const QWebEngineScript* startup_script,
                     CallHandler handler, std::function<bool(WebWindow&)> on_close)
    : options_(std::move(options)), on_close_(std::move(on_close)) {
  setWindowTitle(options_.title);
  setAttribute(Qt::WA_DeleteOnClose, options_.deleted_on_close);
  if (options_.stays_on_top) setWindowFlag(Qt::WindowStaysOnTopHint);
  setMinimumSize(options_.minimum_size);
  resize(options_.size);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), options_.size);
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  view_ = new QWebEngineView(this);
  page_ = new AppPage(&profile, view_);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  if (startup_script) page_->scripts().insert(*startup_script);
  channel_ = new QWebChannel(page_);
  bridge_ = new Bridge(*this, std::move(handler));
  channel_->registerObject(QStringLiteral("zelvoraBridge"), bridge_);
  page_->setWebChannel(channel_);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  redraw_view_promptly(*view_);
  trace_view_drawing(*view_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  load(options_.page);
}

QUrl WebWindow::page_url() const { return page_->url(); }

void WebWindow::load(const QString& page) {
  page_->load(QUrl(QStringLiteral("%1://%2/%3").arg(kScheme, kHost, page)));
}

void WebWindow::show_and_focus() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void WebWindow::set_fullscreen(bool on) {
  if (on) showFullScreen();
  else showNormal();
}

void WebWindow::closeEvent(QCloseEvent* event) {
  if (on_close_ && on_close_(*this)) event->ignore();
  else event->accept();
}

}  // namespace ovindra::shell::qt
