#pragma once
// A page channel that keeps what the pipeline sent, for tests that run the pipeline in-process.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/page_channel.hpp"

namespace ovindra::test {

class RecordingChannel : public base::PageChannel {
 public:
  struct Message {
    std::chrono::steady_clock::time_point at;
    std::string text;                 // JSON events
    std::vector<std::uint8_t> bytes;  // frames
  };

  // Throws from the first text whose "type" is this, once (a consumer that fails badly).
  std::string throw_on_type;

  bool send_text(std::string message) override {
    std::lock_guard held(mutex_);
    if (!throw_on_type.empty() && nlohmann::json::parse(message).value("type", "") == throw_on_type) {
      throw_on_type.clear();
      throw std::runtime_error("the page went away badly");
    }
    messages_.push_back({std::chrono::steady_clock::now(), std::move(message), {}});
    changed_.notify_all();
    return true;
  }
  bool send_binary(std::vector<std::uint8_t> message) override {
    std::lock_guard held(mutex_);
    messages_.push_back({std::chrono::steady_clock::now(), {}, std::move(message)});
    changed_.notify_all();
    return true;
  }

  std::vector<Message> messages() {
    std::lock_guard held(mutex_);
    return messages_;
  }
  // Waits until a text message of this type arrived; its JSON, or null after `timeout`.
  nlohmann::json wait_for_type(const std::string& type, std::chrono::seconds timeout) {
    std::unique_lock held(mutex_);
    nlohmann::json found;
    changed_.wait_for(held, timeout, [&] {
      for (const auto& message : messages_)
        if (!message.text.empty() && nlohmann::json::parse(message.text).value("type", "") == type)
          return !(found = nlohmann::json::parse(message.text)).is_null();
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

}  // namespace ovindra::test
