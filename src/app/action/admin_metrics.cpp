/*
 * Keeps the admin metrics choices in one state cell and loads the usage report for them. The
 * setters check their arguments and return the state as it stands when they refuse one. Choosing a
 * period raises request-id, and so does load(), which takes its fields through begin_request,
 * awaits the reply and hands it to apply_result; the reply is written only if the id still
 * matches. Filter and display edits leave the id alone, so a load in progress still lands.
 */
#include "app/action/admin_metrics.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "app/api/client.h"
#include "app/state/admin_metrics.h"
#include "app/state/admin_metrics_overview.h"

namespace zorva::app::action::admin_metrics {

namespace {

namespace metrics = state::admin_metrics;
namespace overview = state::admin_metrics_overview;

// The change must return the whole new state, since reset replaces the cell's value; returning its
// argument keeps the content as it was.
Value update(const std::function<Value(const Value&)>& change) {
  const Ref<state::Cell>& cell = metrics::state_cell();
  cell->reset(change(cell->value()));
  return cell->value();
}

bool is_one_of(const Value& v, std::initializer_list<Value> accepted) {
  for (const Value& a : accepted) {
    if (v == a) return true;
  }
  return false;
}

// An edit of what is to be loaded: the merge of editable_state, and a new request id so that the
// reply of a load started for the earlier choice is dropped.
Value edit_request(const Value& changes) {
  return update([&](const Value& s) {
    return metrics::editable_state(s, changes).assoc("request-id"_kw, s.get("request-id"_kw).as_int() + 1);
  });
}

// Normalizes the whole filter map after the one bound is put in, not that bound alone.
Value with_filter(const Value& s, const Value& key, const Value& parsed) {
  return s.assoc("filters"_kw, overview::normalize_filters(s.get("filters"_kw).assoc(key, parsed)));
}

}  // namespace

Value select_period(const Value& period) {
  if (!is_one_of(period, {"lookback"_kw, "week"_kw, "month"_kw, "range"_kw})) return metrics::state();
  return edit_request(Value::map({{"mode"_kw, period}, {"period"_kw, period}}));
}

// Setting either end also switches to range mode. The part doubles as the state key written, so
// the check keeps other keys from being overwritten.
Value set_range_part(const Value& part, const Value& value) {
  if (!is_one_of(part, {"range-from"_kw, "range-to"_kw})) return metrics::state();
  return edit_request(Value::map({{"mode"_kw, "range"_kw}, {"period"_kw, "range"_kw}, {part, value}}));
}

Value set_lookback(const Value& amount, const Value& unit) {
  // Written as a negated comparison so that NaN is refused along with zero and negative amounts.
  if (!amount.is_number() || !(amount.as_number() > 0) ||
      !is_one_of(unit, {"minute"_kw, "hour"_kw, "day"_kw, "week"_kw, "month"_kw}))
    return metrics::state();
  return edit_request(Value::map({{"mode"_kw, "lookback"_kw},
                                  {"period"_kw, "lookback"_kw},
                                  {"lookback-amount"_kw, amount},
                                  {"lookback-unit"_kw, unit}}));
}

// A value that does not parse changes nothing here, and filter-text is left alone; edit_filter is
// the variant that keeps the typed text.
Value set_filter(const Value& key, const Value& value) {
  if (!overview::default_filters().contains(key)) return metrics::state();
  const Value parsed = metrics::parse_percentile(value);
  if (parsed.is_nil()) return metrics::state();
  return update([&](const Value& s) { return with_filter(s, key, parsed); });
}

// Keeps the text even when it does not parse, so a half-typed entry survives while the last bound
// that parsed stays in force.
Value edit_filter(const Value& key, const Value& text) {
  if (!overview::default_filters().contains(key)) return metrics::state();
  const Value parsed = metrics::parse_percentile(text);
  return update([&](const Value& s) {
    const Value texts = s.get("filter-text"_kw);
    Value next = s.assoc("filter-text"_kw, (texts.is_map() ? texts : Value::map()).assoc(key, text));
    return parsed.is_nil() ? next : with_filter(next, key, parsed);
  });
}

Value set_display_mode(const Value& section, const Value& mode) {
  if (!overview::default_display().contains(section) || !is_one_of(mode, {"cost"_kw, "quantity"_kw}))
    return metrics::state();
  return update([&](const Value& s) { return s.assoc("display"_kw, s.get("display"_kw).assoc(section, mode)); });
}

Value reset_filters() {
  return update([](const Value& s) {
    Value next = s.assoc("filters"_kw, overview::default_filters()).assoc("display"_kw, overview::default_display());
    // A typed text would otherwise stay in its field and contradict the bound now in force.
    if (!s.contains("filter-text"_kw)) return next;
    // The count rises only when typed text is dropped; a missing count is taken as 0, so the first
    // such reset gives 1.
    const Value resets = s.get("filter-resets"_kw);
    return std::move(next)
        .dissoc("filter-text"_kw)
        .assoc("filter-resets"_kw, (resets.is_int() ? resets.as_int() : 0) + 1);
  });
}

Value begin_request() {
  const Value s = update([](const Value& s) {
    return s.assoc("request-id"_kw, s.get("request-id"_kw).as_int() + 1)
        .assoc("status"_kw, "loading"_kw)
        .assoc("report"_kw, Value())
        .assoc("error"_kw, Value());
  });
  // Copied from the state that update returned, so the id and the choices sent belong together
  // even if the state is edited during the await.
  MapBuilder fields;
  for (const Value& key : {"request-id"_kw, "mode"_kw, "date"_kw, "lookback-amount"_kw, "lookback-unit"_kw,
                           "range-from"_kw, "range-to"_kw}) {
    fields.assoc(key, s.get(key));
  }
  return std::move(fields).build();
}

Value usage_request(const Value& fields) {
  const Value mode = fields.get("mode"_kw);
  if (mode == "range"_kw)
    return Value::map(
        {{"period"_kw, "range"_kw}, {"from"_kw, fields.get("range-from"_kw)}, {"to"_kw, fields.get("range-to"_kw)}});
  if (mode == "lookback"_kw)
    return Value::map({{"period"_kw, "lookback"_kw},
                       {"amount"_kw, fields.get("lookback-amount"_kw)},
                       {"unit"_kw, fields.get("lookback-unit"_kw)}});
  // Every mode other than range and lookback is sent as the period itself, with the date.
  return Value::map({{"period"_kw, mode}, {"date"_kw, fields.get("date"_kw)}});
}

// Takes the request by value so that the coroutine owns it across its suspension.
async::Task<Value> fetch_report(Value request) {
  const Value reply = co_await api::client::fetch_admin_usage(std::move(request));
  co_return metrics::normalize_result(reply);
}

Value apply_result(const Value& id, const Value& result) {
  return update([&](const Value& s) {
    // If load 5 is waiting and an edit or a second load makes the id 6, the reply for 5 leaves the
    // state untouched.
    if (s.get("request-id"_kw) != id) return s;
    if (result.get("success"_kw).truthy())
      return s.assoc("status"_kw, "success"_kw)
          .assoc("report"_kw, result.get("usage-report"_kw))
          .assoc("error"_kw, Value());
    const Value error = result.get("error"_kw);
    return s.assoc("status"_kw, error.get("code"_kw) == "forbidden"_kw ? "forbidden"_kw : "error"_kw)
        .assoc("report"_kw, Value())
        .assoc("error"_kw, error);
  });
}

async::Task<Value> load() {
  const Value fields = begin_request();
  const Value id = fields.get("request-id"_kw);
  Value result;
  std::string fault;
  bool failed = false;
  try {
    result = co_await fetch_report(usage_request(fields));
  } catch (const std::exception& e) {
    failed = true;
    fault = e.what();
  }
  if (failed) {
    // Shaped like a failed reply so that apply_result handles both; this code is not forbidden, so
    // the status becomes error.
    result =
        Value::map({{"success"_kw, false},
                    {"error"_kw, Value::map({{"code"_kw, "admin-metrics-request-failed"_kw}, {"message"_kw, fault}})}});
  }
  co_return apply_result(id, result);
}

}  // namespace zorva::app::action::admin_metrics
