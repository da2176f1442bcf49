#pragma once
// One pipeline run: choose the display, start its capture, then repeat a short iteration (apply a
// requested bitrate, hand on the encoder's output, wait up to 4 ms for a newer picture and encode
// it, or the last one again on a still screen, and once a second a statistics sample) until it is
// stopped or something ends it. Nothing is retried: every error ends the run.

#include "media/end_reason.hpp"
#include "media/pipeline_config.hpp"
#include "media/pipeline_control.hpp"
#include "media/pipeline_output.hpp"

namespace ovindra::media {

// Releases everything the run made and logs its end; the caller delivers the reason.
EndReason run_pipeline(const PipelineConfig& config, PipelineOutput& output, PipelineControl& control);

}  // namespace ovindra::media
