// Loads one page in Qt WebEngine for the browser interop tests.
// Usage: rtc_webengine_page [--alone] [--size=WxH] <page.html or http URL>
// Each stdin line is a script; what the page logs with the prefix "ZV " goes to stdout as a line.
// It quits on stdin's end. With --alone the page drives itself: stdin is not read and the program
// runs until it is ended.

#include <QApplication>
#include <QSocketNotifier>
#include <QDir>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

class RelayPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    if (!message.startsWith("ZV ")) return;
    const auto line = message.mid(3).toStdString() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool alone = false, understood = argc >= 2;
  int width = 320, height = 240;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view option(argv[i]);
    if (option == "--alone") alone = true;
    else if (!option.starts_with("--size=") || std::sscanf(argv[i] + 7, "%dx%d", &width, &height) != 2) understood = false;
  }
  if (!understood) return std::cerr << "usage: rtc_webengine_page [--alone] [--size=WxH] <page.html or http URL>\n", 2;
  QWebEngineView view;
  auto* page = new RelayPage(&view);
  view.setPage(page);
  // The pages play received video without a click, as the viewer does.
  page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  QObject::connect(page, &QWebEnginePage::loadFinished, [](bool ok) {
    std::printf("{\"loaded\":%s}\n", ok ? "true" : "false");
    std::fflush(stdout);
  });
  page->load(QUrl::fromUserInput(QString::fromLocal8Bit(argv[argc - 1]), QDir::currentPath(), QUrl::AssumeLocalFile));
  view.resize(width, height);
  view.show();

  std::optional<QSocketNotifier> input;
  std::string pending;
  if (!alone) {
    input.emplace(fileno(stdin), QSocketNotifier::Read);
    // Every line that has arrived, not one per wake-up: the rest would wait for the next write.
    QObject::connect(&*input, &QSocketNotifier::activated, [&] {
      char chunk[65536];
      const auto got = ::read(fileno(stdin), chunk, sizeof chunk);
      if (got <= 0) return QApplication::quit();
      pending.append(chunk, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        page->runJavaScript(QString::fromStdString(pending.substr(0, end)));
        pending.erase(0, end + 1);
      }
    });
  }
  return QApplication::exec();
}
