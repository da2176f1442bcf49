#pragma once
// An ordered message channel that a page created and passed as a command argument
// ({"__channel": id}); native code writes to it from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace ovindra::base {

class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // False once the page that owns the channel is gone; the message is then dropped.
  virtual bool send_text(std::string message) = 0;
  virtual bool send_binary(std::vector<std::uint8_t> message) = 0;
};

}  // namespace ovindra::base
