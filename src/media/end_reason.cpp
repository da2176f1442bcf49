#include "media/end_reason.hpp"

namespace ovindra::media {

nlohmann::ordered_json EndReason::to_json() const {
  nlohmann::ordered_json json;
  switch (kind) {
    case Kind::Stopped: json["kind"] = "stopped"; break;
    case Kind::MonitorDisconnected: json["kind"] = "monitorDisconnected"; break;
    case Kind::SinkClosed: json["kind"] = "sinkClosed"; break;
    case Kind::Error:
      json["kind"] = "error";
      json["message"] = message;
      break;
  }
  return json;
}

std::string EndReason::debug() const {
  switch (kind) {
    case Kind::Stopped: return "Stopped";
    case Kind::MonitorDisconnected: return "MonitorDisconnected";
    case Kind::SinkClosed: return "SinkClosed";
    case Kind::Error:
      return "Error(" + nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  }
  return "Stopped";
}

}  // namespace ovindra::media
