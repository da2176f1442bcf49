#include "session/control/remote_control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/started_log.hpp"

namespace ovindra::session::control {
namespace {

using namespace std::chrono_literals;
using input::InputBatch;
using input::KeyEvent;
using ::testing::ElementsAre;
using Clock = RemoteControl::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000s;
constexpr std::string_view kMove = R"({"t":"move","x":0.5,"y":0.5})";

std::size_t log_count(std::string_view needle) {
  const std::string text = testing::log_text();
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Stands in for the injector thread: the test reads the batches and raises the refusal flag.
struct FakeInjector {
  std::optional<input::BatchReceiver> batches;
  std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
  int starts = 0;
  bool fail = false;

  RemoteControl::InjectorStart starter() {
    return [this]() -> Result<InjectorHandle> {
      ++starts;
      if (fail) return unexpected(base::AppError::platform("no threads left"));
      auto [sender, receiver] = input::make_batch_channel();
      batches.emplace(std::move(receiver));
      return InjectorHandle{std::move(sender), refused};
    };
  }
};

class RemoteControlTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::started_log_folder(); }
  FakeInjector injector;
};

TEST_F(RemoteControlTest, InputWithoutControlOrBeforeSharingIsRefused) {
  const auto summaries = log_count("remote input summary");
  {
    RemoteControl control(false, injector.starter());
    control.set_target({0, 0, 100, 100});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(control.handle_message(kMove, true, t0), std::nullopt);
    EXPECT_TRUE(control.set_allowed(true));
    EXPECT_EQ(control.handle_message(kMove, false, t0), std::nullopt);
    // A hello is returned whatever the permission and the pipeline.
    EXPECT_EQ(control.handle_message(R"({"t":"hello","app":"0.2.0","features":["control"]})", false, t0),
              (HelloMessage{"0.2.0", {"control"}}));
    EXPECT_EQ(control.applied(), 0u);
    EXPECT_EQ(control.refused(), 4u);
    EXPECT_EQ(injector.starts, 0);
  }
  EXPECT_EQ(log_count("remote input summary"), summaries + 1);
  EXPECT_EQ(log_count("remote input summary applied=0 refused=4"), 1u);

  { RemoteControl quiet(true, injector.starter()); }
  EXPECT_EQ(log_count("remote input summary"), summaries + 1);
}

TEST_F(RemoteControlTest, BadMessagesAreCountedAndLoggedWithTheirReason) {
  RemoteControl control(true, injector.starter());
  const auto before = log_count("input message refused reason=Malformed");
  EXPECT_EQ(control.handle_message(R"({"t":"scroll"})", true, t0), std::nullopt);
  EXPECT_EQ(control.handle_message(std::string(300, ' '), true, t0), std::nullopt);
  EXPECT_EQ(control.refused(), 2u);
  EXPECT_EQ(log_count("input message refused reason=Malformed"), before + 1);
  EXPECT_GE(log_count("input message refused reason=TooLong"), 1u);
}

TEST_F(RemoteControlTest, TheInjectorStartsWithTheFirstBatchToApply) {
  const auto announced = log_count("remote control: input from the viewer is being applied");
  RemoteControl control(false, injector.starter());
  control.set_allowed(true);
  // Granting control, a release with nothing held and a move without a target start nothing.
  control.handle_message(R"({"t":"release"})", true, t0);
  control.handle_message(kMove, true, t0);
  EXPECT_EQ(injector.starts, 0);
  EXPECT_EQ(control.applied() + control.refused(), 0u);

  control.set_target({10, 20, 101, 201});
  control.handle_message(kMove, true, t0);
  control.handle_message(kMove, true, t0);
  EXPECT_EQ(injector.starts, 1);
  EXPECT_EQ(control.applied(), 2u);
  EXPECT_EQ(injector.batches->receive(), (InputBatch{input::MoveEvent{60, 120}}));
  EXPECT_EQ(log_count("remote control: input from the viewer is being applied"), announced + 1);
}

TEST_F(RemoteControlTest, AFailedStartLosesTheBatchAndIsTriedAgain) {
  const auto failures = log_count("cannot start applying remote input: platform error: no threads left");
  RemoteControl control(true, injector.starter());
  injector.fail = true;
  control.handle_message(R"({"t":"key","code":"KeyA","down":false})", true, t0);
  EXPECT_EQ(log_count("cannot start applying remote input: platform error: no threads left"), failures + 1);
  injector.fail = false;
  control.handle_message(R"({"t":"key","code":"KeyB","down":false})", true, t0);
  EXPECT_EQ(injector.starts, 2);
  EXPECT_EQ(injector.batches->receive(), (InputBatch{KeyEvent{false, 0x30, false}}));
}

TEST_F(RemoteControlTest, WithdrawingControlReleasesWhatTheViewerHolds) {
  const auto releases = log_count("releasing held keys and buttons: control was withdrawn");
  RemoteControl control(true, injector.starter());
  control.handle_message(R"({"t":"key","code":"ShiftLeft","down":true})", true, t0);
  EXPECT_TRUE(control.set_allowed(false));
  EXPECT_FALSE(control.set_allowed(false));
  EXPECT_EQ(log_count("releasing held keys and buttons: control was withdrawn"), releases + 1);
  EXPECT_EQ(injector.batches->receive(), (InputBatch{KeyEvent{true, 0x2A, false}}));
  EXPECT_EQ(injector.batches->receive(), (InputBatch{KeyEvent{false, 0x2A, false}}));
  // Nothing is held any more, so further releases do nothing.
  control.release_held("the input channel closed");
  EXPECT_EQ(control.applied(), 1u);
}

TEST_F(RemoteControlTest, DiscardingItReleasesAndClosesTheChannelBehindTheRelease) {
  std::optional<RemoteControl> control;
  control.emplace(true, injector.starter());
  control->set_target({0, 0, 2, 2});
  control->handle_message(R"({"t":"button","b":"left","down":true,"x":1,"y":1})", true, t0);
  control.reset();
  EXPECT_EQ(injector.batches->receive(), (InputBatch{input::MoveEvent{1, 1}, input::ButtonEvent{input::MouseButton::Left, true}}));
  EXPECT_EQ(injector.batches->receive(), (InputBatch{input::ButtonEvent{input::MouseButton::Left, false}}));
  EXPECT_EQ(injector.batches->receive(), std::nullopt);
}

TEST_F(RemoteControlTest, RefusalsReachTheViewerAtMostOncePerTenSeconds) {
  RemoteControl control(true, injector.starter());
  injector.refused->store(true);
  EXPECT_FALSE(control.take_refusal_notice(t0));  // no injector yet: nothing was refused
  control.handle_message(R"({"t":"key","code":"KeyA","down":false})", true, t0);

  EXPECT_TRUE(control.take_refusal_notice(t0));
  EXPECT_FALSE(control.take_refusal_notice(t0 + 1s));
  injector.refused->store(true);
  EXPECT_FALSE(control.take_refusal_notice(t0 + 3s));
  EXPECT_FALSE(injector.refused->load());  // consumed without a notice
  injector.refused->store(true);
  EXPECT_TRUE(control.take_refusal_notice(t0 + 11s));
}

TEST_F(RemoteControlTest, RateAndKeyWarningsAreWrittenOncePerSession) {
  const auto rate = log_count("too much input from the viewer; some is dropped");
  const auto key = log_count("a key that cannot be sent was skipped code=Lang1");
  RemoteControl control(true, injector.starter());
  control.set_target({0, 0, 10, 10});
  for (int i = 0; i < 610; ++i) control.handle_message(kMove, true, t0);
  for (int i = 0; i < 610; ++i) control.handle_message(kMove, true, t0 + 1s);
  for (int i = 0; i < 2; ++i) control.handle_message(R"({"t":"key","code":"Lang1","down":true})", true, t0 + 2s);
  EXPECT_EQ(control.applied(), 1200u);
  EXPECT_EQ(control.refused(), 0u);
  EXPECT_EQ(log_count("too much input from the viewer; some is dropped"), rate + 1);
  EXPECT_EQ(log_count("a key that cannot be sent was skipped code=Lang1"), key + 1);
}

}  // namespace
}  // namespace ovindra::session::control
