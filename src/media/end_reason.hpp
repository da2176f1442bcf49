#pragma once
// Why a pipeline run ended. Every run reports exactly one.

#include <nlohmann/json.hpp>

#include <string>

namespace ovindra::media {

struct EndReason {
  enum class Kind { Stopped, MonitorDisconnected, SinkClosed, Error };

  Kind kind = Kind::Stopped;
  std::string message;  // only for Error: the display text of the error that ended the run

  static EndReason stopped() { return {Kind::Stopped, {}}; }
  static EndReason monitor_disconnected() { return {Kind::MonitorDisconnected, {}}; }
  static EndReason sink_closed() { return {Kind::SinkClosed, {}}; }
  static EndReason error(std::string message) { return {Kind::Error, std::move(message)}; }

  // {"kind": "stopped" | "monitorDisconnected" | "sinkClosed"} or {"kind": "error", "message": …}.
  nlohmann::ordered_json to_json() const;
  // Stopped, MonitorDisconnected, SinkClosed or Error("…"), for the log.
  std::string debug() const;
  bool operator==(const EndReason&) const = default;
};

}  // namespace ovindra::media
