#pragma once
// Which rows of a picture changed since an earlier picture: a short list of disjoint spans in
// order, so that the work after the capture can follow what changed on the screen.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovindra::capture {

// Rows [first, end).
struct RowSpan {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool operator==(const RowSpan&) const = default;
};

// A busy screen reports hundreds of small rectangles; past this many spans the two closest are
// joined, which converts a few rows too many and keeps every step over the list cheap.
inline constexpr std::size_t kMaxRowSpans = 16;

// Adds `added` to the sorted, disjoint `spans`, joining what overlaps or touches. Empty spans add
// nothing.
void add_rows(std::vector<RowSpan>& spans, RowSpan added);

}  // namespace ovindra::capture
