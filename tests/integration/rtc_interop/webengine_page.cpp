// Loads one HTML file in Qt WebEngine and runs scripts on it for the browser interop runner.
// Usage: rtc_webengine_page <page.html>
// Each stdin line is a script; what the page logs with the prefix "ZV " goes to stdout as a line.
// It quits on stdin's end.

#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <iostream>
#include <string>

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
  if (argc != 2) return std::cerr << "usage: rtc_webengine_page <page.html>\n", 2;
  QWebEngineView view;
  auto* page = new RelayPage(&view);
  view.setPage(page);
  QObject::connect(page, &QWebEnginePage::loadFinished, [](bool ok) {
    std::printf("{\"loaded\":%s}\n", ok ? "true" : "false");
    std::fflush(stdout);
  });
  page->load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  view.resize(320, 240);
  view.show();

  QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) return QApplication::quit();
    page->runJavaScript(QString::fromStdString(line));
  });
  return QApplication::exec();
}
