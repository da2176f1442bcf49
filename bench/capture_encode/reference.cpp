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
  const std::string text(stream.begin(), stream.end());
  const auto at = text.find("options: ");
  if (at == std::string::npos) return {};
  const auto from = at + 9;
  auto end = from;
  while (end < text.size() && text[end] >= ' ' && text[end] < 127) ++end;
  return text.substr(from, end - from);
}

std::string option_differences(const std::string& ours, const std::string& reference) {
  const auto a = settings(ours), b = settings(reference);
  std::string differences;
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

std::vector<std::string> reference_command(const test::XServer& server, int width, int height,
                                           double seconds, const std::string& output, const std::string& format) {
  return {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "info", "-y", "-f", "x11grab", "-framerate", "60",
          "-video_size", std::to_string(width) + "x" + std::to_string(height), "-t", std::to_string(seconds), "-i",
          server.display(), "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
          "-profile:v", "baseline", "-threads", "4", "-f", format, output};
}

}  // namespace

ReferenceRun run_reference(const test::XServer& server, int width, int height, double seconds) {
  ReferenceRun run;
  const double server_before = cpu_ms_of(server.pid()), cpu_before = cpu_ms_children();
  const auto start = Clock::now();
  std::string output;
  server.run(reference_command(server, width, height, seconds, "-", "null"), &output);
  run.seconds = ms_since(start) / 1000;
  run.cpu_ms = cpu_ms_children() - cpu_before;
  run.server_cpu_ms = cpu_ms_of(server.pid()) - server_before;
  for (auto at = output.find("frame="); at != std::string::npos; at = output.find("frame=", at + 1))
    run.frames = std::strtol(output.c_str() + at + 6, nullptr, 10);
  return run;
}

std::string reference_x264_options(const test::XServer& server, int width, int height) {
  // A short run of its own into a file: the measured one writes nowhere, and a file muxer would
  // add duplicated frames to keep a constant rate.
  char scratch[] = "/tmp/capture-encode-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return {};
  const std::string path = std::string(scratch) + "/reference.h264";
  server.run(reference_command(server, width, height, 0.2, path, "h264"));
  std::ifstream stream(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), {});
  std::filesystem::remove_all(scratch);
  return x264_options(bytes);
}

}  // namespace ovindra::bench
