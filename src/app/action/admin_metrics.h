// The usage-metrics screen's actions: choosing the period, editing the percentile filters and the
// cost-or-quantity display, and loading the usage report. Loop thread only.
//
// Every editing operation is one replace of the state cell and returns the state after it; an
// argument outside its accepted set changes nothing and returns the current state.
//
// Invariants:
// (1) A reply is applied only while its load's request id is the cell's :request-id. A load and
//     every period, lookback or range edit advance the id, so a reply for an earlier choice is
//     dropped and the status the edit left stands.
// (2) load() never fails: every failure ends as a stored error.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::action::admin_metrics {

// Accepted: :lookback :week :month :range. Sets :mode and :period, back to :idle.
Value select_period(const Value& period);
// Accepted: :range-from or :range-to, with any value stored as given. Sets the range mode.
Value set_range_part(const Value& part, const Value& value);
// Accepted: a number above 0 and :minute :hour :day :week or :month. Sets the lookback mode.
Value set_lookback(const Value& amount, const Value& unit);
// Accepted: a key of the default filters and a value that parses as a percentile. Stores the
// cleaned filter map; status, report and error stay.
Value set_filter(const Value& key, const Value& value);
// A percentile field's text: kept under :filter-text for the field and the line under it, then
// stored as set_filter() would, in the same replace. Accepted: a key of the default filters.
Value edit_filter(const Value& key, const Value& text);
// Accepted: :speech :analysis or :asset, and :cost or :quantity.
Value set_display_mode(const Value& section, const Value& mode);
// The default filters and display back, and the typed percentile texts gone (:filter-resets then
// counts one more, so the fields start empty); nothing else changes.
Value reset_filters();

// Starts a load at once (the cell shows :loading before the first wait) and completes with the
// state after its reply was applied, or dropped.
async::Task<Value> load();
// :request-id + 1, :status :loading, report and error cleared, in one replace. Returns the request
// fields {:request-id :mode :date :lookback-amount :lookback-unit :range-from :range-to}.
Value begin_request();
// The usage request for the request fields: {:period :range :from :to}, {:period :lookback
// :amount :unit} or {:period <mode> :date}.
Value usage_request(const Value& fields);
// The backend's reply to the request, normalised. Throws when the normalisation does.
async::Task<Value> fetch_report(Value request);
// The result applied when `id` is still the current :request-id; otherwise the state unchanged.
Value apply_result(const Value& id, const Value& result);

}  // namespace zorva::app::action::admin_metrics
