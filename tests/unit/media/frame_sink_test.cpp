// The host's end of the frame channel: frames never wait, and after a drop only a key frame
// resumes the stream; the description and the end wait for room.

#include <gtest/gtest.h>

#include <thread>

#include "media/frame_sink.hpp"

namespace ovindra::media {
namespace {

using namespace std::chrono_literals;

encoder::EncodedFrame au(std::int64_t pts, bool key) { return {{0, 0, 1, key ? std::uint8_t(0x65) : std::uint8_t(0x41)}, pts, 0, key}; }

std::vector<std::int64_t> received_frames(FrameChannel& channel) {
  std::vector<std::int64_t> pts;
  while (auto message = channel.try_receive())
    if (auto* frame = std::get_if<encoder::EncodedFrame>(&*message)) pts.push_back(frame->pts_us);
  return pts;
}

TEST(FrameSink, FullChannelDropsRaisesTheSignalAndWaitsForAKeyFrame) {
  auto [sender, receiver] = make_frame_channel(2);
  auto signal = std::make_shared<std::atomic<bool>>(false);
  FrameSink sink(std::move(sender), signal);

  EXPECT_TRUE(sink.frame(au(0, true)));
  EXPECT_TRUE(sink.frame(au(1, false)));
  EXPECT_TRUE(sink.frame(au(2, false)));  // full: dropped
  EXPECT_TRUE(signal->exchange(false));
  EXPECT_TRUE(sink.waiting_for_key_frame());
  EXPECT_EQ(received_frames(*receiver), (std::vector<std::int64_t>{0, 1}));

  // Room again, but deltas are skipped until a key frame was queued.
  EXPECT_TRUE(sink.frame(au(3, false)));
  EXPECT_FALSE(signal->load());
  sink.stats(PreviewStats{});
  sink.stats(PreviewStats{});
  EXPECT_TRUE(sink.frame(au(4, true)));  // full of samples: the key frame is dropped too
  EXPECT_TRUE(signal->exchange(false));
  EXPECT_TRUE(sink.waiting_for_key_frame());
  EXPECT_EQ(received_frames(*receiver), std::vector<std::int64_t>{});

  EXPECT_TRUE(sink.frame(au(5, false)));
  EXPECT_TRUE(sink.frame(au(6, true)));
  EXPECT_FALSE(sink.waiting_for_key_frame());
  EXPECT_TRUE(sink.frame(au(7, false)));
  EXPECT_EQ(received_frames(*receiver), (std::vector<std::int64_t>{6, 7}));
  EXPECT_FALSE(signal->load());
}

TEST(FrameSink, StatisticsAreDroppedWhenFullButTheStreamAndEndWaitForRoom) {
  auto [sender, receiver] = make_frame_channel(1);
  auto signal = std::make_shared<std::atomic<bool>>(false);
  FrameSink sink(std::move(sender), signal);
  sink.stats(PreviewStats{.keyframes = 1});
  sink.stats(PreviewStats{.keyframes = 2});  // lost

  std::thread session([&receiver = receiver] {
    std::this_thread::sleep_for(50ms);
    auto first = receiver->receive(5s), second = receiver->receive(5s), third = receiver->receive(5s);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(std::get<PreviewStats>(*first).keyframes, 1u);
    EXPECT_EQ(std::get<PreviewStreamInfo>(*second).codec, "avc1.42E01F");
    EXPECT_EQ(std::get<EndReason>(*third), EndReason::stopped());
  });
  PreviewStreamInfo info;
  info.codec = "avc1.42E01F";
  EXPECT_TRUE(sink.stream(info));
  sink.ended(EndReason::stopped());
  session.join();
  EXPECT_FALSE(signal->load());
}

TEST(FrameSink, GoneSessionClosesTheChannel) {
  auto [sender, receiver] = make_frame_channel(6);
  FrameSink sink(std::move(sender), std::make_shared<std::atomic<bool>>(false));
  { FrameReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sink.frame(au(0, true)));
  EXPECT_FALSE(sink.stream(PreviewStreamInfo{}));
  sink.ended(EndReason::sink_closed());  // returns: nobody waits for it
}

TEST(FrameSink, WaitingSendsGiveUpOnceTheOwnerStops) {
  auto [sender, receiver] = make_frame_channel(1);
  auto control = std::make_shared<PipelineControl>();
  FrameSink sink(std::move(sender), std::make_shared<std::atomic<bool>>(false));
  sink.watch_stop(control);
  sink.stats(PreviewStats{});
  std::thread owner([&] {
    std::this_thread::sleep_for(50ms);
    control->stop_requested.store(true);
  });
  // The owner joins instead of receiving; without giving up this would wait forever.
  sink.ended(EndReason::stopped());
  owner.join();
  EXPECT_EQ(receiver->size(), 1u);
}

TEST(FrameChannel, ReceiverSeesTheRestAndThenTheEnd) {
  auto [sender, receiver] = make_frame_channel(4);
  int wakes = 0;
  receiver->set_on_message([&] { ++wakes; });
  EXPECT_EQ(sender->try_send(EndReason::stopped()), FrameChannel::Sent::Queued);
  { FrameSender gone = std::move(sender); }
  EXPECT_EQ(wakes, 2);  // the message and the end
  EXPECT_TRUE(receiver->sender_closed());
  EXPECT_TRUE(receiver->receive(1s));
  EXPECT_FALSE(receiver->receive(10s));  // at once: nothing more can come
}

}  // namespace
}  // namespace ovindra::media
