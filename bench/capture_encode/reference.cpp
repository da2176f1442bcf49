/*
 * Runs ffmpeg against the same X server as a yardstick and reads its results out of its log text.
 * One command builder serves three runs: a timed one, one that also reports PSNR, and a short one
 * into a file from which the x264 settings are taken. They therefore share their encoder settings.
 * The settings text can then be compared with another stream's, key by key.
 */
#include "reference.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "figures.hpp"

namespace ovindra::bench {
namespace {

// Splits at white space, then at the first equals sign: "cabac=0 ref=1" gives cabac → 0 and ref →
// 1. Words without an equals sign are dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> settings(const std::string& options) {
  std::map<std::string, std::string> values;
  std::istringstream words(options);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals != std::string::npos) values[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return values;
}

}  // namespace

std::string x264_options(std::span<const std::uint8_t> stream) {
  // Built from the range, so zero bytes in the stream do not cut the search short.
  const std::string text(stream.begin(), stream.end());
  const auto at = text.find("options: ");
  if (at == std::string::npos) return {};
  // Skips the 9 characters of "options: "; the text then runs to the first byte that is not
  // printable ASCII, or to the end of the stream.
  const auto from = at + 9;
  auto end = from;
  while (end < text.size() && text[end] >= ' ' && text[end] < 127) ++end;
  return text.substr(from, end - from);
}

std::string option_differences(const std::string& ours, const std::string& reference) {
  const auto a = settings(ours), b = settings(reference);
  std::string differences;
  // This pass covers our keys, the next one those only the reference has. Comparing "me=dia ref=1"
  // with "b=0 ref=3" gives "me dia / (absent), ref 1 / 3, b (absent) / 0".
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    const std::string theirs = other == b.end() ? "(absent)" : other->second;
    if (theirs != value) differences += (differences.empty() ? "" : ", ") + key + " " + value + " / " + theirs;
  }
  for (const auto& [key, value] : b)
    if (!a.contains(key)) differences += (differences.empty() ? "" : ", ") + key + " (absent) / " + value;
  return differences.empty() ? "none" : differences;
}

namespace {

std::vector<std::string> reference_command(const test::XServer& server, int width, int height, int fps,
                                           double seconds, const std::string& output, const std::string& format,
                                           bool psnr = false) {
  // Position matters to ffmpeg: options before -i apply to the screen grab, those after it to the
  // output, whose name has to come last.
  std::vector<std::string> command{"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "info", "-y", "-f", "x11grab",
                                   "-framerate", std::to_string(fps), "-video_size",
                                   std::to_string(width) + "x" + std::to_string(height), "-t",
                                   std::to_string(seconds), "-i", server.display(), "-c:v", "libx264", "-preset",
                                   "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-profile:v",
                                   "baseline", "-threads", "4"};
  if (psnr) command.insert(command.end(), {"-flags", "+psnr"});
  command.insert(command.end(), {"-f", format, output});
  return command;
}

// The number after `key` in the last line of `output` that has it.
double last_number_after(const std::string& output, const std::string& key) {
  // Searching from the end picks the final figure where ffmpeg repeats one; strtod skips padding
  // and stops at the unit.
  const auto at = output.rfind(key);
  return at == std::string::npos ? 0 : std::strtod(output.c_str() + at + key.size(), nullptr);
}

}  // namespace

ReferenceRun run_reference(const test::XServer& server, int width, int height, int fps, double seconds) {
  ReferenceRun run;
  // The counters are running totals, so they are read on both sides of the run and subtracted.
  const double server_before = cpu_ms_of(server.pid()), cpu_before = cpu_ms_children();
  const auto start = Clock::now();
  std::string output;
  server.run(reference_command(server, width, height, fps, seconds, "-", "null"), &output);
  run.seconds = ms_since(start) / 1000;
  run.cpu_ms = cpu_ms_children() - cpu_before;
  run.server_cpu_ms = cpu_ms_of(server.pid()) - server_before;
  // Progress is reported repeatedly, and the last match wins: "frame=  120" gives 120, as strtol
  // skips the spaces.
  for (auto at = output.find("frame="); at != std::string::npos; at = output.find("frame=", at + 1))
    run.frames = std::strtol(output.c_str() + at + 6, nullptr, 10);
  run.bytes = last_number_after(output, "video:") * 1024;  // ffmpeg's kB
  return run;
}

ReferenceQuality reference_quality(const test::XServer& server, int width, int height, int fps, double seconds) {
  std::string output;
  // Computing PSNR costs CPU time of its own, so this run is kept apart from the timed one.
  server.run(reference_command(server, width, height, fps, seconds, "-", "null", true), &output);
  // x264's summary at the end: "PSNR Mean Y:53.045 U:56.139 V:55.982 Avg:53.837 Global:53.446 kb/s:…"
  const auto at = output.rfind("PSNR Mean Y:");
  if (at == std::string::npos) return {};
  // Cutting here keeps earlier log text out of both searches. The sample line above gives 53.446
  // overall and 53.045 for luma.
  const std::string summary = output.substr(at);
  return {last_number_after(summary, "Global:"), last_number_after(summary, "Y:")};
}

std::string reference_x264_options(const test::XServer& server, int width, int height, int fps) {
  // A short run of its own into a file: the measured one writes nowhere, and a file muxer would
  // add duplicated frames to keep a constant rate.
  char scratch[] = "/tmp/capture-encode-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return {};
  const std::string path = std::string(scratch) + "/reference.h264";
  // 0.2 seconds, 12 frames at 60 fps, is enough because x264 writes its settings at the start of
  // the stream.
  server.run(reference_command(server, width, height, fps, 0.2, path, "h264"));
  std::ifstream stream(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. If ffmpeg wrote
  // no file, the vector is empty and so is the result.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), {});
  // The bytes are already in memory, so the directory can go before they are searched.
  std::filesystem::remove_all(scratch);
  return x264_options(bytes);
}

}  // namespace ovindra::bench
