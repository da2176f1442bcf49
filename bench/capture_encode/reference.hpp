#pragma once
// The reference a user would otherwise pick: ffmpeg's x11grab into libx264 with the same x264
// preset, and the x264 settings string that x264 writes into its stream, to compare with ours.

#include <cstdint>
#include <span>
#include <string>

#include "support/x_server.hpp"

namespace ovindra::bench {

struct ReferenceRun {
  long frames = 0;
  double seconds = 0;
  double cpu_ms = 0;         // ffmpeg, every thread
  double server_cpu_ms = 0;  // the X server meanwhile
  double bytes = 0;          // of the stream
};

// The command exactly as a user would run it, into the null muxer.
ReferenceRun run_reference(const test::XServer& server, int width, int height, int fps, double seconds);

// x264's own PSNR of the reference's stream against the pictures it was given ("Global": every
// plane, from the summed errors), and the luma alone; 0 when x264 reported none.
struct ReferenceQuality {
  double psnr = 0;
  double luma_psnr = 0;
};
ReferenceQuality reference_quality(const test::XServer& server, int width, int height, int fps, double seconds);
// x264's settings in the reference's stream ("cabac=0 ref=1 …").
std::string reference_x264_options(const test::XServer& server, int width, int height, int fps);

// The "options: …" text of x264's settings message in an H.264 stream; empty when there is none.
std::string x264_options(std::span<const std::uint8_t> stream);

// "key: ours → reference" for every setting that differs, or "none".
std::string option_differences(const std::string& ours, const std::string& reference);

}  // namespace ovindra::bench
