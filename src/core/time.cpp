/*
 * Converts between ISO-8601 text and microseconds since the Unix epoch. parse_iso8601 reads the
 * fields with a Scanner, checks their ranges, turns the date into a day number and subtracts the
 * zone offset; format_iso8601 splits the microseconds back into days and time of day and always
 * prints UTC. The two day conversions are inverses that count years from March, which puts the
 * leap day at the end of the year.
 */
#include "core/time.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zorva {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369 and doy 306, so doe is 135080 and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
  // yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

Civil civil_from_days(std::int64_t z) {
  // Undoes the shift of days_from_civil. Day 0 gives era 4, doe 135080, yoe 369 and doy 306, hence
  // mp 10 and January 1; the last line then adds the year back, giving 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{y + (m <= 2), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000;

// A cursor over the text. take moves only on a match, while digits may stop partway through on
// failure, so callers give up when it returns false. next does no bounds check and needs
// digit_next or peek first.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool digits(int n, std::int64_t& out) {
    std::int64_t v = 0;
    for (int k = 0; k < n; ++k) {
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
      v = v * 10 + (s_[i_++] - '0');
    }
    out = v;
    return true;
  }
  bool digit_next() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  char next() { return s_[i_++]; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::int64_t Instant::millis() const {
  std::int64_t q = micros / 1000;
  // Division truncates toward zero, so a negative remainder needs one step down: -1 microsecond is
  // millisecond -1, not 0.
  if (micros % 1000 < 0) --q;
  return q;
}

std::optional<Instant> parse_iso8601(std::string_view text) {
  Scanner sc(text);
  std::int64_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, frac = 0;
  // A signed year may have up to six digits (the range of the micros field).
  const bool negative_year = sc.take('-');
  const bool signed_year = negative_year || sc.take('+');
  if (!sc.digits(4, year)) return std::nullopt;
  // Extra digits are taken only after a sign. In the unsigned "12024" the last digit is left over
  // and done() rejects the text.
  for (int extra = 0; signed_year && extra < 2 && sc.digit_next(); ++extra) year = year * 10 + (sc.next() - '0');
  if (negative_year) year = -year;
  std::int64_t offset_minutes = 0;
  // Each finer field is read only inside the one before it, so the text may stop after the year,
  // month, day, minute, second or fraction. Fields left out keep their starting values, and
  // leftover characters fail at done().
  if (sc.take('-')) {
    if (!sc.digits(2, month)) return std::nullopt;
    if (sc.take('-')) {
      if (!sc.digits(2, day)) return std::nullopt;
      if (sc.take('T') || sc.take('t') || sc.take(' ')) {
        if (!sc.digits(2, hour) || !sc.take(':') || !sc.digits(2, minute)) return std::nullopt;
        if (sc.take(':')) {
          if (!sc.digits(2, second)) return std::nullopt;
          if (sc.take('.')) {
            int n = 0;
            if (!sc.digit_next()) return std::nullopt;
            while (sc.digit_next()) {
              const int d = sc.next() - '0';
              // Digits seven to nine are read but dropped, and a tenth fails. For ".5", frac is 5
              // with n at 1, and the padding loop multiplies by ten five times to reach 500000.
              if (n < 6) frac = frac * 10 + d;
              ++n;
              if (n > 9) return std::nullopt;
            }
            for (; n < 6; ++n) frac *= 10;
          }
        }
        // Without a zone the offset stays 0, so the time is read as UTC.
        if (sc.take('Z') || sc.take('z')) {
        } else if (sc.peek('+') || sc.peek('-')) {
          const bool neg = sc.next() == '-';
          std::int64_t oh = 0, om = 0;
          if (!sc.digits(2, oh) || !sc.take(':') || !sc.digits(2, om)) return std::nullopt;
          if (oh > 23 || om > 59) return std::nullopt;
          offset_minutes = (oh * 60 + om) * (neg ? -1 : 1);
        }
      }
    }
  }
  if (!sc.done()) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;  // 60: leap second
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 12:00+01:00 becomes 11:00. A second of 60 simply
  // carries into the next minute.
  const std::int64_t secs = hour * 3600 + minute * 60 + second - offset_minutes * 60;
  // Far years can leave the range of the micros field.
  const __int128 micros = static_cast<__int128>(days) * kMicrosPerDay + secs * 1000000 + frac;
  if (micros > INT64_MAX || micros < INT64_MIN) return std::nullopt;
  return Instant{static_cast<std::int64_t>(micros)};
}

std::string format_iso8601(Instant t) {
  std::int64_t days = t.micros / kMicrosPerDay;
  std::int64_t rem = t.micros % kMicrosPerDay;
  // Moves a time before 1970 into its own day: -1 microsecond becomes day -1 with 86399999999
  // left, which prints as 1969-12-31T23:59:59.999999Z.
  if (rem < 0) {
    rem += kMicrosPerDay;
    --days;
  }
  const Civil c = civil_from_days(days);
  const std::int64_t secs = rem / 1000000;
  const std::int64_t frac = rem % 1000000;
  char buf[64];
  // Years outside 0..9999 get a sign, such as "-0001" or "+10000", because the parser takes more
  // than four digits only after one.
  const char* fmt = c.y >= 0 && c.y <= 9999 ? "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ"
                                            : "%+05lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ";
  std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(c.y), c.m, c.d, static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60),
                static_cast<long long>(frac));
  return buf;
}

Instant system_now() {
  using namespace std::chrono;
  return Instant{duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
}

}  // namespace zorva
