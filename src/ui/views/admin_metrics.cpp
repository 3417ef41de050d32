/*
 * Turns one state value into the whole metrics screen. admin_metrics watches the cell and hands
 * the same value to controls and status_content, so both halves of a build agree; status_content
 * goes on to report_content once a report is there. Input travels the other way: the callbacks
 * made here translate tab indexes and typed text into action calls and change nothing on screen
 * themselves. What they cause is seen when the cell's new value brings the next build.
 */
#include "ui/views/admin_metrics.h"

#include <string>
#include <utility>
#include <vector>

#include "app/action/admin_metrics.h"
#include "app/action/session.h"
#include "app/action/transactions_ui.h"
#include "app/state/admin_metrics.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_tabs.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/watch.h"
#include "ui/views/admin_metrics_sections.h"

namespace zorva::ui::views::admin_metrics {

namespace {

namespace actions = app::action::admin_metrics;
namespace metrics = app::state::admin_metrics;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;
using app::styles::color_int;

constexpr double kGap = 16;

struct LookbackChoice {
  const char* label;
  int amount;
  const char* unit;
};
// The position in this table is the tab index, both when a tab is highlighted and when one is
// chosen. lookback_tabs counts to 5 by a literal, so its loop and its bounds check must follow a
// change in the number of rows.
constexpr LookbackChoice kLookbacks[] = {{"1 hour", 1, "hour"},
                                         {"6 hours", 6, "hour"},
                                         {"24 hours", 24, "hour"},
                                         {"7 days", 7, "day"},
                                         {"1 month", 1, "month"}};
// In the order of the tab labels in period_tabs, which are written out separately: index 2 is both
// "Lookback" here and the third tab there. Reorder the two together.
const char* const kPeriods[] = {"week", "month", "lookback", "range"};

// The body is an element, and goes into the property map as its value().
Element card(const char* title, const char* subtitle, Element body) {
  return basics::general::section_card(
      Value::map({{"title"_kw, title}, {"subtitle"_kw, subtitle}, {"child"_kw, body.value()}}));
}

Element period_tabs(const Value& period) {
  // Stays 0 when the period matches none of the keywords, so "Week" is highlighted for a missing
  // or unknown period; controls() likewise falls back to the anchor date then.
  int selected = 0;
  for (int i = 0; i < 4; ++i) {
    if (period == Value::keyword(kPeriods[i])) selected = i;
  }
  return components::general::simple_tabs(
      Value::map({{"tabs"_kw, Value::vector({"Week", "Month", "Lookback", "Range"})},
                  {"selected-index"_kw, selected},
                  {"on-select"_kw, make_fn("select-period", [](std::span<const Value> args) {
                     // A missing or non-integer argument becomes -1, which the range check below
                     // turns into a nil result with no action called. Index 3 selects the "range"
                     // keyword.
                     const std::int64_t i = args.empty() || !args[0].is_int() ? -1 : args[0].as_int();
                     return i >= 0 && i < 4 ? actions::select_period(Value::keyword(kPeriods[i])) : Value();
                   })}}));
}

Element lookback_tabs(const Value& state) {
  int selected = 0;
  VectorBuilder labels;
  for (int i = 0; i < 5; ++i) {
    labels.conj(kLookbacks[i].label);
    // Amount and unit must both match: 7 with "day" highlights index 3. The amount alone would not
    // do, since 1 stands in both the "1 hour" and the "1 month" row. A pair outside the table
    // leaves "1 hour" highlighted.
    if (state.get("lookback-amount"_kw) == Value(kLookbacks[i].amount) &&
        state.get("lookback-unit"_kw) == Value::keyword(kLookbacks[i].unit))
      selected = i;
  }
  return components::general::simple_tabs(
      Value::map({{"tabs"_kw, std::move(labels).build()},
                  {"selected-index"_kw, selected},
                  {"on-select"_kw, make_fn("set-lookback", [](std::span<const Value> args) {
                     // As in period_tabs, an unusable argument becomes -1 and calls nothing. Index
                     // 2 sends 24 and "hour", read from the row that supplied the label.
                     const std::int64_t i = args.empty() || !args[0].is_int() ? -1 : args[0].as_int();
                     if (i < 0 || i >= 5) return Value();
                     return actions::set_lookback(kLookbacks[i].amount, Value::keyword(kLookbacks[i].unit));
                   })}}));
}

// One date field of the range. `part` names the state entry it edits and is also in the element's
// key, so the From and To fields, otherwise built alike, have different keys. A stored value that
// is not a string starts the field empty.
Element range_field(const char* label, const Value& part, const Value& stored) {
  return sized_box(kRangeFieldWidth, std::nullopt,
                   text_field(Value::map({{"label"_kw, label},
                                          {"hint"_kw, "YYYY-MM-DD"},
                                          {"initial-text"_kw, stored.is_string() ? stored : Value("")},
                                          {"fill-color"_kw, color_int(themes::bg_elevated)},
                                          {"on-changed"_kw, make_fn("set-range-part",
                                                                    [part](std::span<const Value> args) {
                                                                      // The text is handed on as typed, without parsing;
                                                                      // the date format is only a hint in the field.
                                                                      // `part` is captured by value because the callback
                                                                      // outlives this call.
                                                                      return actions::set_range_part(
                                                                          part, args.empty() ? Value("") : args[0]);
                                                                    })}}))
                       .with_key(Value::vector({"range-field"_kw, part})));
}

Element anchor_chip(const Value& date) {
  // A date that is not a string leaves the chip with its caption alone.
  const std::string shown = date.is_string() ? std::string(date.as_string()) : std::string();
  return decorated_box(
      styles::segmented_tab_decoration(false),
      padding(styles::pad_segmented_tab,
              text("Anchor date: " + shown, Value::map({{"style"_kw, styles::control_label_text()}}))));
}

// The title is expanded to take the row's free width, which puts the close button at the far end;
// "start" aligns the button with the top of the title block and not with its middle.
Element header() {
  return row({expanded(basics::general::shell_title(
                  Value::map({{"title"_kw, "Admin Metrics"},
                              {"subtitle"_kw, "Usage, cost, and activity for the selected reporting period."}}))),
              icon_button(Value::map({{"icon"_kw, "close"},
                                      {"tooltip"_kw, "Close admin metrics"},
                                      {"color"_kw, color_int(themes::text_secondary)},
                                      {"on-pressed"_kw, make_fn("close-admin-metrics",
                                                                [](std::span<const Value>) {
                                                                  // Closing goes through the transactions state, which
                                                                  // owns the full-screen view, and not through an
                                                                  // admin metrics action.
                                                                  app::state::transactions::close_fullscreen_view();
                                                                  return Value();
                                                                })}}))},
             Value::map({{"cross-align"_kw, "start"_kw}}));
}

}  // namespace

// Exactly one kind of period control follows the tabs: the lookback tabs, the two range fields, or
// the anchor chip for "week", "month" and whatever else the state holds. The load button comes
// last in each case.
Element controls(const Value& state) {
  const Value period = state.get("period"_kw);
  std::vector<Element> items{period_tabs(period)};
  if (period == "lookback"_kw) {
    items.push_back(lookback_tabs(state));
  } else if (period == "range"_kw) {
    items.push_back(range_field("From (UTC)", "range-from"_kw, state.get("range-from"_kw)));
    items.push_back(range_field("To (UTC)", "range-to"_kw, state.get("range-to"_kw)));
  } else {
    items.push_back(anchor_chip(state.get("date"_kw)));
  }
  // One flag drives the label, the spinner property and the disabled property, so the button
  // cannot show one state and act on another. It comes from the stored status, so it clears when
  // the cell reports an outcome.
  const bool loading = state.get("status"_kw) == "loading"_kw;
  items.push_back(components::general::primary_button(
      Value::map({{"label"_kw, loading ? "Loading..." : "Load report"},
                  {"loading?"_kw, loading},
                  {"disabled?"_kw, loading},
                  {"on-press"_kw, make_fn("load-report", [](std::span<const Value>) {
                     // The load runs on; its outcome reaches the screen through the state cell.
                     actions::load();
                     return Value();
                   })}})));
  return wrap(std::move(items),
              Value::map({{"spacing"_kw, 12}, {"run-spacing"_kw, 12}, {"cross-alignment"_kw, "center"_kw}}));
}

// Picks the view by the status keyword. A status that matches none of the cases, nil before a
// first load included, falls through to the "Ready to load" card at the end, so a new status needs
// its own branch above it.
Element status_content(const Value& state) {
  const Value status = state.get("status"_kw);
  if (status == "loading"_kw) {
    // The column takes its minimum height so that the spinner and its text are centered together
    // as one block.
    return center(column({circular_progress(Value::map()), sized_box(std::nullopt, 12),
                          text("Loading usage metrics...", subtitle_style())},
                         Value::map({{"main-size"_kw, "min"_kw}})));
  }
  if (status == "success"_kw) {
    // Success alone does not mean there is something to draw: a load can succeed with no report,
    // and that gets its own card.
    if (state.get("report"_kw).truthy()) return report_content(state);
    return card("No usage events", "The selected period has no recorded metrics.",
                text("Try another week or month.", subtitle_style()));
  }
  if (status == "forbidden"_kw) {
    return card("Access restricted", "This account is not configured as an administrator.",
                text("Ask an administrator to add your account to the usage metrics allowlist.", subtitle_style()));
  }
  if (status == "error"_kw) {
    // The usual subtitle style with only its color replaced.
    Value style = styles::section_subtitle_text().assoc("color"_kw, color_int(themes::error_color));
    return card("Metrics unavailable", "The report could not be loaded.",
                text(error_text(state.get("error"_kw)), Value::map({{"style"_kw, std::move(style)}})));
  }
  return card("Ready to load", "Choose a period and load the administrator usage report.",
              text("Reports are calculated from the authoritative backend usage events.", subtitle_style()));
}

// The code is looked at before the message, so a failed request gets the fixed sentence even when
// the error carries a message too.
std::string error_text(const Value& error) {
  // The transport's own text names sockets and ports; the user needs to know the server was not
  // reached.
  if (error.get("code"_kw) == "http-request-failed"_kw) return std::string(app::action::session::kUnreachableMessage);
  const Value message = error.get("message"_kw);
  return message.is_string() ? std::string(message.as_string()) : "Try refreshing the report.";
}

// Lays out the period summary, the user statistics and one card for each row of the feature table.
// The sections read their figures from the overview, while the filters and the whole state are
// passed along beside them.
Element report_content(const Value& state) {
  const Value o = metrics::current_overview(state);
  const Value filters = state.get("filters"_kw);
  struct Feature {
    const char* title;
    const char* subtitle;
    Value display_key, section_key, lo_key, hi_key;
  };
  // section_key picks the entry in the overview and display_key is handed to the card, and the two
  // are not interchangeable: the asset row reads "assets" but displays under "asset". The lo and
  // hi keys travel with the filters, so they must be spelled as the filters spell them.
  const Feature features[] = {
      {"Speech transcription", "Token quantity or cost for selected users. Quantity sums input and output tokens.",
       "speech"_kw, "speech"_kw, "speech-lo"_kw, "speech-hi"_kw},
      {"Transcript analysis", "Transcript analysis token quantity or cost for selected users.", "analysis"_kw,
       "analysis"_kw, "analysis-lo"_kw, "analysis-hi"_kw},
      {"Assets", "Asset loading byte quantity or cost for selected users.", "asset"_kw, "assets"_kw, "asset-lo"_kw,
       "asset-hi"_kw},
  };
  std::vector<Element> items{period_summary_section(o.get("period-summary"_kw)), sized_box(std::nullopt, kGap),
                             user_stats_section(Value::map({{"user-stats"_kw, o.get("user-stats"_kw)},
                                                            {"filters"_kw, filters},
                                                            {"selected-user-count"_kw, o.get("selected-user-count"_kw)},
                                                            {"state"_kw, state}}))};
  for (const Feature& f : features) {
    // The gap comes before each card, so none trails the last: five sections have four gaps of 16
    // between them.
    items.push_back(sized_box(std::nullopt, kGap));
    items.push_back(feature_section_card(Value::map({{"title"_kw, f.title},
                                                     {"subtitle"_kw, f.subtitle},
                                                     {"display-key"_kw, f.display_key},
                                                     {"section"_kw, o.get(f.section_key)},
                                                     {"filters"_kw, filters},
                                                     {"lo-key"_kw, f.lo_key},
                                                     {"hi-key"_kw, f.hi_key},
                                                     {"state"_kw, state}})));
  }
  return column(std::move(items), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// The watch is on the whole state cell, so a change to one part of the state rebuilds the header,
// the controls and the content together. Inside the scroll view the column is as tall as its
// content, and "stretch" gives the sections the full width.
Element admin_metrics() {
  return watch_cell(metrics::state_cell(), [](RenderNode&, const Value& state) {
    Decoration background;
    background.fill = app::styles::qcolor(themes::bg_primary);
    return decorated_box(
        std::move(background),
        scroll_view(Value::map(),
                    padding(Insets::all(24),
                            column({header(), sized_box(std::nullopt, 20), controls(state), sized_box(std::nullopt, 20),
                                    status_content(state)},
                                   Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}})))));
  });
}

}  // namespace zorva::ui::views::admin_metrics
