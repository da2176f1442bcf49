#include "capture/changed_rows.hpp"

#include <algorithm>

namespace ovindra::capture {

void add_rows(std::vector<RowSpan>& spans, RowSpan added) {
  if (added.first >= added.end) return;
  // The spans that overlap or touch the new one become part of it.
  auto first = std::lower_bound(spans.begin(), spans.end(), added.first,
                                [](const RowSpan& span, std::uint32_t row) { return span.end < row; });
  auto last = first;
  while (last != spans.end() && last->first <= added.end) {
    added.first = std::min(added.first, last->first);
    added.end = std::max(added.end, last->end);
    ++last;
  }
  spans.insert(spans.erase(first, last), added);
  if (spans.size() <= kMaxRowSpans) return;
  std::size_t closest = 0;
  for (std::size_t i = 1; i + 1 < spans.size(); ++i)
    if (spans[i + 1].first - spans[i].end < spans[closest + 1].first - spans[closest].end) closest = i;
  spans[closest].end = spans[closest + 1].end;
  spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
}

}  // namespace ovindra::capture
