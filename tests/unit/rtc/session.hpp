/*
 * Carries out the offer and answer exchange that connection tests start from. Building a Session
 * leaves an offer waiting for its answer; answer() gives the browser's reply to the stack, and
 * once checks have passed, open_input() waits for the channel. The event helpers filter a list of
 * mixed events by type and keep its order.
 */
#pragma once
// One stack with a host candidate, the video section and the "input" channel offered to a
// scripted browser, and helpers to read the events it reported.

#include <gtest/gtest.h>

#include "unit/rtc/scripted_browser.hpp"

namespace ovindra::rtc::testing {

using namespace std::chrono_literals;

inline Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

template <class T>
std::vector<T> events_of(const std::vector<Event>& events) {
  std::vector<T> found;
  for (const auto& event : events) {
    if (const auto* typed = std::get_if<T>(&event)) found.push_back(*typed);
  }
  return found;
}

inline std::vector<IceState> ice_states(const std::vector<Event>& events) {
  std::vector<IceState> states;
  for (const auto& event : events_of<EvIceState>(events)) states.push_back(event.state);
  return states;
}

struct Session {
  explicit Session(ScriptedBrowser::Options options = {address("10.0.0.2:5000")}, bool host_candidate = true)
      : browser(std::move(options)), link(stack, browser, start) {
    if (host_candidate) {
      // Added before apply(), so that the first offer can already carry the candidate.
      EXPECT_TRUE(stack.add_local_candidate(*Candidate::host(local, Protocol::Udp)));
    }
    auto change = stack.sdp_api();
    video = change.add_media_video_sendonly();
    input = change.add_channel({.label = "input"});
    auto offered = change.apply();
    offer = offered->first.text();
    pending.emplace(std::move(offered->second));
  }

  Result<void> answer() { return stack.accept_answer(*pending, *parse_answer(browser.answer(offer))); }

  // Answered, and connected through the browser's first check.
  void connect() {
    ASSERT_TRUE(answer());
    browser.send_check(local, link.now());
    ASSERT_TRUE(open_input());
  }

  // Searches the events from the start of the session, so it cannot tell a second opening from the
  // first.
  bool open_input() {
    return link.run_until([&] { return !events_of<EvChannelOpen>(link.events).empty(); }, 10s);
  }

  std::uint16_t browser_stream() {
    for (const auto& event : browser.events) {
      if (const auto* opened = std::get_if<sctp::ChannelOpened>(&event)) return opened->stream;
    }
    ADD_FAILURE() << "the browser saw no channel";
    return 0;
  }

  // Members are initialised in the order declared here, not in that of the constructor's list:
  // stack needs crypto and start, and link needs stack, browser and start, so link has to stay
  // below them.
  Instant start = Instant{} + 1000s;
  std::shared_ptr<CryptoProvider> crypto = *CryptoProvider::create(std::chrono::system_clock::now());
  Stack stack{StackConfig{.crypto = crypto}, start};
  SocketAddress local = address("10.0.0.1:4000");
  ScriptedBrowser browser;
  Link link;
  Mid video;
  ChannelId input;
  std::string offer;
  std::optional<PendingOffer> pending;
};

}  // namespace ovindra::rtc::testing
