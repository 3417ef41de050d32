/*
 * Answers a usage query by working out a from and a to for the asked period and setting them on
 * one constant sample, so the figures are the same whatever the period. reply() picks a branch by
 * the period's name, reads dates through parse_date() and unit names through unit_length(), and
 * hands the bounds to report(). Input it cannot use ends early in failure(), which is an ordinary
 * returned map and not an exception. Days are counted in UTC.
 */
#include "devbackend/usage_report.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/edn.h"

namespace zorva::devbackend::usage_report {

namespace {

using namespace std::chrono;

// Each refusal shares the same code, so only the message tells a bad date from a bad amount or
// period.
Value failure(std::string message) {
  return Value::map(
      {{"success"_kw, false},
       {"http/status"_kw, 400},
       {"error"_kw, Value::map({{"code"_kw, "invalid-usage-query"_kw}, {"message"_kw, std::move(message)}})}});
}

std::optional<sys_days> parse_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Digits are checked one by one because std::stoi would also take a sign or leading blanks and
  // would throw on letters.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const year_month_day ymd{year(std::stoi(text.substr(0, 4))),
                           month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                           day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
  // Catches well-formed text that is no calendar day, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

// "2026-10-12T00:00:00.000Z", the form the hosted backend writes.
std::string instant_text(sys_seconds t) {
  // floor rounds down before 1970 too, so t = -1 gives 1969-12-31 and 23:59:59; truncation would
  // give the wrong day and a negative time.
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(t - day);
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return out;
}

// A month is a flat 30 days here, while the "month" period in reply() follows the calendar.
std::optional<seconds> unit_length(const std::string& unit) {
  if (unit == "minute") return minutes(1);
  if (unit == "hour") return hours(1);
  if (unit == "day") return days(1);
  if (unit == "week") return weeks(1);
  if (unit == "month") return days(30);
  return std::nullopt;
}

// The rows agree with the totals and must be edited together: the user costs 12 + 7.5 + 3, the
// platform costs 15 + 7.5 and the feature costs 15 + 5.5 + 2 each make 22.5. The ratios follow, as
// 22.5 / 7.5 active hours = 3.0.
const Value& sample() {
  static const Value v = edn::read(R"({
    :active-user-count 3 :total-user-count 5
    :totals {:cost 22.5 :quantity 120.0 :events 76 :presence-hours 12.0 :active-hours 7.5
             :estimated-cost-per-app-hour 1.875 :cost-per-active-hour 3.0 :average-cost-per-active-user 7.5}
    :by-user [{:user-id "dev-ada" :user-name "Ada" :cost 12.0 :quantity 60.0 :events 40
               :presence-hours 6.0 :active-hours 4.0
               :features {:speech-transcription {:cost 8.0 :quantity 400000.0 :events 25}
                          :transcript-analysis {:cost 3.0 :quantity 9000.0 :events 10}
                          :asset-loading {:cost 1.0 :quantity 120000000.0 :events 5}}}
              {:user-id "dev-grace" :user-name "Grace" :cost 7.5 :quantity 40.0 :events 24
               :presence-hours 4.0 :active-hours 2.5
               :features {:speech-transcription {:cost 5.0 :quantity 250000.0 :events 15}
                          :transcript-analysis {:cost 2.0 :quantity 6000.0 :events 6}
                          :asset-loading {:cost 0.5 :quantity 60000000.0 :events 3}}}
              {:user-id "dev-alan" :user-name "Alan" :cost 3.0 :quantity 20.0 :events 12
               :presence-hours 2.0 :active-hours 1.0
               :features {:speech-transcription {:cost 2.0 :quantity 100000.0 :events 8}
                          :transcript-analysis {:cost 0.5 :quantity 1500.0 :events 2}
                          :asset-loading {:cost 0.5 :quantity 40000000.0 :events 2}}}]
    :by-platform [{:platform :desktop-web :cost 15.0 :quantity 80.0 :events 50}
                  {:platform :android :cost 7.5 :quantity 40.0 :events 26}]
    :by-feature [{:feature :speech-transcription :provider :soniox :cost 15.0 :quantity 750000.0 :events 48
                  :unit :input-token}
                 {:feature :transcript-analysis :provider :hosted-language-model :cost 5.5 :quantity 16500.0
                  :events 18 :unit :input-token}
                 {:feature :asset-loading :cost 2.0 :quantity 220000000.0 :events 10 :unit :input-byte}]})")
                             .make_immortal();
  return v;
}

Value report(const Value& period, Value from, Value to) {
  return sample().assoc("period"_kw, period).assoc("from"_kw, std::move(from)).assoc("to"_kw, std::move(to));
}

}  // namespace

Value reply(const Query& q, std::int64_t now_seconds) {
  Value r;
  if (q.period == "week" || q.period == "month") {
    const std::optional<sys_days> date =
        q.date.empty() ? floor<days>(sys_seconds(seconds(now_seconds))) : parse_date(q.date);
    if (!date) return failure("The date must be YYYY-MM-DD.");
    sys_days start, end;
    if (q.period == "week") {
      // The weekday difference wraps into 0 to 6, so Monday stays put and Sunday goes back six
      // days: Thursday 2026-10-15 minus 3 is 2026-10-12.
      start = *date - (weekday(*date) - Monday);
      end = start + weeks(1);
    } else {
      const year_month_day ymd(*date);
      start = sys_days(ymd.year() / ymd.month() / 1);
      // Adding a month to a year and month carries into the next year, so December 2026 ends at
      // 2027-01-01.
      end = sys_days((ymd.year() / ymd.month() + months(1)) / 1);
    }
    r = report(Value::keyword(q.period), instant_text(start), instant_text(end));
  } else if (q.period == "lookback") {
    char* rest = nullptr;
    const double amount = std::strtod(q.amount.c_str(), &rest);
    const std::optional<seconds> unit = unit_length(q.unit);
    // Empty text needs its own test because strtod then also stops at the terminator. !(amount >
    // 0) refuses NaN as well, and the upper bound refuses infinity and keeps the product below
    // small enough for llround.
    if (q.amount.empty() || *rest != '\0' || !(amount > 0) || amount > 1e6 || !unit)
      return failure("A lookback needs a positive amount and a known unit.");
    const sys_seconds now{seconds(now_seconds)};
    // Fractions are allowed and rounded to whole seconds: 1.5 hours is 5400.
    const auto span = seconds(static_cast<std::int64_t>(std::llround(amount * static_cast<double>(unit->count()))));
    r = report("lookback"_kw, instant_text(now - span), instant_text(now));
  } else if (q.period == "range") {
    const std::optional<sys_days> from = q.from ? parse_date(*q.from) : std::nullopt;
    const std::optional<sys_days> to = q.to ? parse_date(*q.to) : std::nullopt;
    // A missing bound and an unreadable one both arrive here as nullopt.
    if (!from || !to) return failure("A range needs a From and a To date, each written YYYY-MM-DD.");
    if (*from > *to) return failure("The range's From date is after its To date.");
    // These stay plain dates, unlike the full instants of the other periods. Equal dates pass.
    r = report("range"_kw, *q.from, *q.to);
  } else {
    return failure("Unknown period.");
  }
  return Value::map({{"success"_kw, true}, {"usage-report"_kw, std::move(r)}});
}

}  // namespace zorva::devbackend::usage_report
