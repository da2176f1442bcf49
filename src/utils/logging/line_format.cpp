/*
 * Turns a record into one line of text, appended piece by piece to a buffer the caller owns and
 * clears. Time and level have fixed widths for four-digit years, so the targets of successive
 * lines start in the same column.
 */
#include "utils/logging/line_format.hpp"

#include <array>

namespace ovindra::utils::logging {

namespace {

// Each text is five characters wide, the shorter names padded on the left. A value outside the
// enumeration reads as "ERROR".
std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

// Fills from the right, so 42 in width 6 becomes "000042". The value must not be negative, and
// digits beyond the width are dropped.
void put_digits(char* at, long long value, int width) {
  for (int index = width - 1; index >= 0; --index) {
    at[index] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ", by calendar arithmetic rather than gmtime on every call.
void append_time(RecordTime time, fmt::memory_buffer& out) {
  using namespace std::chrono;
  // floor rounds towards the past, which keeps the time of day non-negative before 1970 too: one
  // microsecond before the epoch gives 1969-12-31 and 23:59:59.999999.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);

  // Exactly the 27 characters of the text, with no terminating NUL.
  std::array<char, 27> text{};
  put_digits(&text[0], static_cast<int>(date.year()), 4);
  text[4] = '-';
  put_digits(&text[5], static_cast<unsigned>(date.month()), 2);
  text[7] = '-';
  put_digits(&text[8], static_cast<unsigned>(date.day()), 2);
  text[10] = 'T';
  put_digits(&text[11], clock.hours().count(), 2);
  text[13] = ':';
  put_digits(&text[14], clock.minutes().count(), 2);
  text[16] = ':';
  put_digits(&text[17], clock.seconds().count(), 2);
  text[19] = '.';
  put_digits(&text[20], clock.subseconds().count(), 6);
  text[26] = 'Z';
  out.append(text.data(), text.data() + text.size());
}

void append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

void append_value(const FieldValue& value, fmt::memory_buffer& out) {
  std::visit(
      [&out](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::string_view>)
          append(out, held);
        else if constexpr (std::is_same_v<Held, bool>)
          append(out, held ? "true" : "false");
        else
          fmt::format_to(std::back_inserter(out), "{}", held);
      },
      value.value());
}

}  // namespace

void format_line(const Record& record, fmt::memory_buffer& out) {
  append_time(record.time, out);
  out.push_back(' ');
  append(out, level_text(record.level));
  out.push_back(' ');
  append(out, record.target);
  append(out, ": ");
  append(out, record.message);
  for (const Field& field : record.fields) {
    out.push_back(' ');
    append(out, field.name);
    out.push_back('=');
    append_value(field.value, out);
  }
  out.push_back('\n');
}

}  // namespace ovindra::utils::logging
