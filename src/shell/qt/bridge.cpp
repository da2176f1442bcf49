#include "shell/qt/bridge.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "shell/qt/scheme_handler.hpp"
#include "shell/qt/web_window.hpp"

namespace ovindra::shell::qt {

namespace {

constexpr const char* kForeignPage = "the command bridge serves only the application's own pages";

// Runs `work` on the GUI thread. The application object outlives every window, so it is the
// one safe context to post to from other threads; `work` checks that its window still exists.
template <class Work>
void on_gui_thread(Work work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Writes into a page's channel from any thread; the queued calls keep the order of writes.
class WindowChannel : public base::PageChannel {
 public:
  WindowChannel(Bridge* bridge, int id) : bridge_(bridge), id_(id) {}

  bool send_text(std::string message) override { return post(false, QString::fromStdString(message)); }
  bool send_binary(std::vector<std::uint8_t> message) override {
    const QByteArray bytes(reinterpret_cast<const char*>(message.data()), static_cast<qsizetype>(message.size()));
    return post(true, QString::fromLatin1(bytes.toBase64()));
  }

 private:
  bool post(bool binary, QString data) {
    if (!bridge_) return false;
    on_gui_thread([bridge = bridge_, id = id_, binary, data = std::move(data)] {
      if (bridge) Q_EMIT bridge->channelMessage(id, binary, data);
    });
    return true;
  }

  QPointer<Bridge> bridge_;
  int id_;
};

}  // namespace

Bridge::Bridge(WebWindow& window, CallHandler handler) : QObject(&window), window_(window), handler_(std::move(handler)) {}

bool Bridge::from_app_origin() const { return is_app_origin(window_.page_url()); }

void Bridge::invoke(int call, const QString& command, const QString& args_json) {
  if (!from_app_origin()) return refuse(call, kForeignPage);
  auto args = nlohmann::ordered_json::parse(args_json.toStdString(), nullptr, false);
  if (args.is_discarded())
    return refuse(call, "invalid args for command " + command.toStdString() + ": the arguments are not JSON");
  QPointer<Bridge> self = this;
  PageCall page_call{
      .window = window_.label(),
      .command = command.toStdString(),
      .args = std::move(args),
      .channel = [self](const nlohmann::ordered_json& reference) -> std::shared_ptr<base::PageChannel> {
        if (!reference.is_object() || !reference.contains("__channel") || !reference["__channel"].is_number_integer())
          return nullptr;
        return std::make_shared<WindowChannel>(self.data(), reference["__channel"].get<int>());
      },
      .reply =
          [self, call](bool ok, std::string json) {
            on_gui_thread([self, call, ok, json = std::move(json)] {
              if (self) self->answer(call, ok, json);
            });
          },
  };
  handler_(std::move(page_call));
}

void Bridge::setFullscreen(int call, bool on) {
  if (!from_app_origin()) return refuse(call, kForeignPage);
  window_.set_fullscreen(on);
  answer(call, true, "null");
}

void Bridge::isFullscreen(int call) {
  if (!from_app_origin()) return refuse(call, kForeignPage);
  answer(call, true, window_.isFullScreen() ? "true" : "false");
}

}  // namespace ovindra::shell::qt
