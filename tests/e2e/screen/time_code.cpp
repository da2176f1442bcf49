/*
 * Turns a clock time into a row of 40 black and white blocks, and finds and reads such a row in a
 * line of luma values. Painting lays the time and its checksum between two fixed patterns. Reading
 * estimates the start and block width from runs of light and dark, then averages the middle of
 * each block. The result is laid out again and compared with what was seen, so both directions
 * share one definition of the row.
 */
#include "e2e/screen/time_code.hpp"

#include <time.h>

#include <vector>

namespace ovindra::e2e {
namespace {

// Code 1 gives 0x07: its bit reaches the top after seven shifts and the eighth brings in the
// polynomial. Bits above the 24th are ignored.
std::uint8_t check_of(std::uint32_t code) {
  // CRC-8, polynomial x^8 + x^2 + x + 1, over the three bytes of the time.
  std::uint8_t crc = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    crc ^= static_cast<std::uint8_t>(code >> shift);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

constexpr bool kOpening[kSyncBlocks] = {true, false, true, false};
constexpr bool kClosing[kSyncBlocks] = {false, true, false, true};

enum class Shade { White, Black, Other };

Shade shade_of(std::uint8_t luma) {
  // The middle third, 86 to 169, is neither shade, so a washed-out block fails the read instead of
  // becoming a wrong bit.
  if (luma >= 170) return Shade::White;
  if (luma <= 85) return Shade::Black;
  return Shade::Other;
}

}  // namespace

std::uint32_t time_code_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto tenths = static_cast<std::uint64_t>(now.tv_sec) * 10000 + static_cast<std::uint64_t>(now.tv_nsec) / 100000;
  return static_cast<std::uint32_t>(tenths % kTimeModulo);
}

// The unsigned difference survives the wrap: code 16777206 at now 20 gives 30 units, 3.0 ms. A
// code slightly later than now comes out as nearly 28 minutes, not as a negative age.
double age_ms(std::uint32_t code, std::uint32_t now) { return ((now - code) % kTimeModulo) / 10.0; }

std::array<bool, kBlocks> blocks_of(std::uint32_t code) {
  std::array<bool, kBlocks> blocks{};
  int at = 0;
  for (bool b : kOpening) blocks[at++] = b;
  for (int bit = kTimeBits - 1; bit >= 0; --bit) blocks[at++] = ((code >> bit) & 1) != 0;
  const std::uint8_t check = check_of(code % kTimeModulo);
  for (int bit = kCheckBits - 1; bit >= 0; --bit) blocks[at++] = ((check >> bit) & 1) != 0;
  for (bool b : kClosing) blocks[at++] = b;
  return blocks;
}

std::optional<std::uint32_t> read_at(std::span<const std::uint8_t> luma, int x0, double block) {
  const auto width = static_cast<int>(luma.size());
  // The row may overshoot the line by one pixel, which allows for rounding in a measured width.
  if (block < 4 || x0 < 0 || x0 + block * kBlocks > width + 1) return std::nullopt;
  std::array<bool, kBlocks> seen{};
  for (int i = 0; i < kBlocks; ++i) {
    // The middle half of the block: its edges are blurred by scaling and compression.
    const int from = x0 + static_cast<int>(block * (i + 0.25));
    const int to = std::min(width, x0 + static_cast<int>(block * (i + 0.75)) + 1);
    unsigned sum = 0;
    for (int x = from; x < to; ++x) sum += luma[static_cast<std::size_t>(x)];
    const auto mean = static_cast<std::uint8_t>(sum / static_cast<unsigned>(std::max(1, to - from)));
    const Shade shade = shade_of(mean);
    if (shade == Shade::Other) return std::nullopt;
    seen[static_cast<std::size_t>(i)] = shade == Shade::White;
  }
  std::uint32_t code = 0;
  for (int i = 0; i < kTimeBits; ++i) code = (code << 1) | (seen[static_cast<std::size_t>(kSyncBlocks + i)] ? 1u : 0u);
  // The time bits match by construction, so a difference lies in the sync or check blocks.
  if (seen != blocks_of(code)) return std::nullopt;
  return code;
}

std::optional<FoundRow> find_in_line(std::span<const std::uint8_t> luma) {
  struct Run {
    Shade shade;
    int start;
    int length;
  };
  std::vector<Run> runs;
  // Runs split at the middle grey, so that the blurred edge between two blocks joins one of them.
  for (int x = 0; x < static_cast<int>(luma.size()); ++x) {
    const Shade shade = luma[static_cast<std::size_t>(x)] >= 128 ? Shade::White : Shade::Black;
    if (!runs.empty() && runs.back().shade == shade) ++runs.back().length;
    else runs.push_back({shade, x, 1});
  }
  // The opening white, black, white and black; the last may run on into a black time bit, so
  // the width comes from the first three.
  for (std::size_t i = 0; i + 3 < runs.size(); ++i) {
    if (runs[i].shade != Shade::White || runs[i + 1].shade != Shade::Black || runs[i + 2].shade != Shade::White ||
        runs[i + 3].shade != Shade::Black)
      continue;
    // A first run starting at 10 and a third ending at 34 give 8 pixels a block; each of the three
    // must then be between 4.8 and 11.2 long.
    const double block = (runs[i + 2].start + runs[i + 2].length - runs[i].start) / 3.0;
    bool even = block >= 4;
    for (std::size_t k = i; k < i + 3 && even; ++k) even = runs[k].length > block * 0.6 && runs[k].length < block * 1.4;
    if (!even || runs[i + 3].length < block * 0.6) continue;
    // A failed read does not end the search, since other picture content can imitate the opening.
    if (auto code = read_at(luma, runs[i].start, block)) return FoundRow{runs[i].start, block, *code};
  }
  return std::nullopt;
}

}  // namespace ovindra::e2e
