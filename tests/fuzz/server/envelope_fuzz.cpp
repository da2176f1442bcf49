// Feeds arbitrary text to the reader of the server's frames and to every payload reader: each
// frame is read or refused, nothing crashes, and a refusal says what is wrong in the program's
// own words, never with a piece of the frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/messages/envelope.hpp"
#include "server/messages/payloads.hpp"

using namespace ovindra::server::messages;

namespace {

// Member names, numbers and the few words of the readers' texts.
void check_own_words(const std::string& text) {
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::string_view(" _.:[]-").find(c) != std::string_view::npos;
    if (!allowed) std::abort();
  }
}

template <class Record>
void read_as(const Incoming& incoming) {
  auto record = incoming.read_payload<Record>();
  if (!record) check_own_words(record.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto incoming = Incoming::parse(text);
  if (!incoming) {
    check_own_words(incoming.error());
    return 0;
  }
  read_as<AuthRequired>(*incoming);
  read_as<AuthFailed>(*incoming);
  read_as<Registered>(*incoming);
  read_as<Disconnect>(*incoming);
  read_as<ErrorPayload>(*incoming);
  read_as<SessionCreated>(*incoming);
  read_as<SessionIncoming>(*incoming);
  read_as<SessionAccepted>(*incoming);
  read_as<SessionEnded>(*incoming);
  read_as<SessionError>(*incoming);
  read_as<Sdp>(*incoming);
  read_as<IceCandidate>(*incoming);
  if (incoming->payload.is_object()) (void)Outgoing::encode(incoming->type, incoming->session_id, incoming->payload);
  return 0;
}
