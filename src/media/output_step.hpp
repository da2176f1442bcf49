#pragma once
// The output step of the pipeline loop: what the encoder produced is announced, counted and
// handed to the consumer, in the encoder's order.

#include <vector>

#include "capture/device.hpp"
#include "capture/display.hpp"
#include "encoder/encoder_slot.hpp"
#include "media/pipeline_output.hpp"
#include "media/stats_window.hpp"

namespace ovindra::media {

// Hands on the slot's pending outputs and then `collected`; the slot holds an encoder. Until the current encoder's stream
// has been announced, access units without a usable sequence parameter set are dropped uncounted.
// False when the consumer is gone; what was not handled yet is then discarded.
bool forward_output(encoder::EncoderSlot& slot, std::vector<encoder::EncodedFrame> collected, PipelineOutput& output,
                    const capture::DisplayInfo& display, const capture::CaptureDevice& device, StatsWindow& window);

}  // namespace ovindra::media
