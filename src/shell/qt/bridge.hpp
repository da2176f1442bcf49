#pragma once
// The native end of the page bridge: one object per window, published on the window's
// QWebChannel. Pages call `invoke`; answers, events and channel messages go back as signals.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/page_channel.hpp"

namespace ovindra::shell::qt {

class WebWindow;

// One command call of a page. `reply` takes the answer as JSON text (the result, or the error
// value when `ok` is false); it may be called from any thread, once.
struct PageCall {
  std::string window;
  std::string command;
  nlohmann::ordered_json args;
  std::function<std::shared_ptr<base::PageChannel>(const nlohmann::ordered_json& reference)> channel;
  std::function<void(bool ok, std::string json)> reply;
};
using CallHandler = std::function<void(PageCall)>;

class Bridge : public QObject {
  Q_OBJECT

 public:
  Bridge(WebWindow& window, CallHandler handler);

  void emit_event(const QString& event, const QString& payload_json) { Q_EMIT eventEmitted(event, payload_json); }

 public Q_SLOTS:
  void invoke(int call, const QString& command, const QString& args_json);
  void setFullscreen(int call, bool on);
  void isFullscreen(int call);

 Q_SIGNALS:
  void answered(int call, bool ok, const QString& json);
  void eventEmitted(const QString& event, const QString& payload_json);
  void channelMessage(int channel, bool binary, const QString& data);

 private:
  bool from_app_origin() const;
  void answer(int call, bool ok, const std::string& json) { Q_EMIT answered(call, ok, QString::fromStdString(json)); }
  void refuse(int call, const std::string& text) { answer(call, false, nlohmann::json(text).dump()); }

  WebWindow& window_;
  CallHandler handler_;
};

}  // namespace ovindra::shell::qt
