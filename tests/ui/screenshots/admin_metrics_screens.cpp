// The usage-metrics screen in its states: ready to load, loading, a failed load with and without a
// message, access refused, the sample report in cost mode, and a filtered report with a section in
// quantity mode under the lookback choices; the range fields with their native widgets.
#include "app/state/admin_metrics.h"
#include "core/edn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/views/admin_metrics.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace metrics = app::state::admin_metrics;

Element with_state(const Value& changes) {
  metrics::state_cell()->reset(merge(metrics::initial_state("2026-10-14"), changes));
  return views::admin_metrics::admin_metrics();
}

Value report_state() { return Value::map({{"status"_kw, "success"_kw}, {"report"_kw, metrics::preview_report()}}); }

const RegisterScreen kIdle("admin_metrics_idle", {1280, 720}, [] { return with_state(Value::map()); });
const RegisterScreen kLoading("admin_metrics_loading", {1280, 720}, [] {
  return with_state(Value::map({{"status"_kw, "loading"_kw}, {"mode"_kw, "month"_kw}, {"period"_kw, "month"_kw}}));
});
const RegisterScreen kError("admin_metrics_error", {1280, 720}, [] {
  return with_state(edn::read(R"({:status :error :error {:code :auth-required
                                  :message "Your sign-in has expired. Please sign in again."}})"));
});
const RegisterScreen kTimeout("admin_metrics_timeout", {900, 600}, [] {
  return with_state(edn::read("{:status :error :error {:code :http-request-timeout :method :get}}"));
});
const RegisterScreen kForbidden("admin_metrics_forbidden", {1280, 720}, [] {
  return with_state(edn::read(R"({:status :forbidden :error {:code :forbidden :message "not shown"}})"));
});
const RegisterScreen kReport("admin_metrics_report", {1280, 2400}, [] { return with_state(report_state()); });
const RegisterScreen kFiltered("admin_metrics_report_filtered", {1000, 2600}, [] {
  return with_state(
      merge(report_state(), edn::read(R"({:mode :lookback :period :lookback :lookback-amount 24 :lookback-unit :hour
                                        :filters {:cost-lo 25.0 :speech-lo 50.0}
                                        :display {:speech :quantity :analysis :cost :asset :cost}})")));
});
const RegisterScreen kRange(
    "admin_metrics_range", {1280, 720},
    [] { return with_state(edn::read(R"({:mode :range :period :range :range-from "2026-10-01" :status :success})")); },
    1, true);

}  // namespace
}  // namespace zorva::ui::testing
