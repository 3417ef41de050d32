// The development backend's usage report: a fixed sample of three users who used the three
// billable features, with platform and feature rows and totals, over the period the query asks
// for. Pure; loop thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"

namespace zorva::devbackend::usage_report {

// The query's parameters, decoded.
struct Query {
  std::string period;                   // "week", "month", "lookback" or "range"
  std::string date;                     // YYYY-MM-DD, for week and month
  std::optional<std::string> from, to;  // range bounds as sent (YYYY-MM-DD)
  std::string amount;                   // lookback size, decimal text
  std::string unit;                     // minute, hour, day, week or month
};

// {:success true :usage-report <report>} whose :period, :from and :to follow the query (week: the
// Monday-to-Monday week holding the date, today without one; month: the calendar month; lookback: the window ending
// now; range: the two dates as sent), or {:success false :error {...}} with :http/status 400 for a
// query it cannot read (a range needs both dates, as YYYY-MM-DD, the first not after the second).
// `now_seconds` is Unix time.
Value reply(const Query& query, std::int64_t now_seconds);

}  // namespace zorva::devbackend::usage_report
