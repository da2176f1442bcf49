#pragma once
// SIGTERM and SIGINT as a request to quit, delivered on the GUI thread: the handler only writes
// the signal's number into a pipe, and the event loop reads it.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace ovindra::shell::qt {

class QuitSignals : public QObject {
 public:
  // `on_signal` gets "SIGTERM" or "SIGINT". One instance per process.
  explicit QuitSignals(std::function<void(const char* name)> on_signal);
  ~QuitSignals() override;

 private:
  std::function<void(const char*)> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ovindra::shell::qt
