#pragma once
// A time painted as a row of black and white blocks and read back from a picture of it, after
// scaling and video compression: four alternating blocks open and close the row, between them
// 24 bits of the time and 8 check bits. Times are in tenths of a millisecond of the monotonic
// clock, modulo 2^24 (28 minutes), which is enough for ages of a few seconds.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ovindra::e2e {

inline constexpr int kTimeBits = 24;
inline constexpr int kCheckBits = 8;
inline constexpr int kSyncBlocks = 4;
inline constexpr int kBlocks = kSyncBlocks + kTimeBits + kCheckBits + kSyncBlocks;
inline constexpr std::uint32_t kTimeModulo = 1u << kTimeBits;

// The monotonic clock in the code's units, modulo 2^24.
std::uint32_t time_code_now();
// How long ago `code` was, in milliseconds, at `now` (both time codes).
double age_ms(std::uint32_t code, std::uint32_t now);

// True for a white block, left to right.
std::array<bool, kBlocks> blocks_of(std::uint32_t code);

struct FoundRow {
  int x0 = 0;          // where the first block starts
  double block = 0;    // the width of one block in pixels
  std::uint32_t code = 0;
};

// Looks for the row anywhere in one line of luma values.
std::optional<FoundRow> find_in_line(std::span<const std::uint8_t> luma);
// Reads the row where an earlier find put it.
std::optional<std::uint32_t> read_at(std::span<const std::uint8_t> luma, int x0, double block);

}  // namespace ovindra::e2e
