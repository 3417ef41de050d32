/*
 * Turns the maps of a computed usage report into element trees. Each section reads its figures
 * from its argument by keyword, formats them with the label helpers, sets them in summary cards
 * and puts the result in one section card. The user statistics and the feature cards also hold
 * percentile pairs, whose two fields take their text from the state and report edits through
 * closures that carry the filter key. Data comes down through props and changes go out as admin
 * metrics actions, so a change is seen here only when the sections are built again from the new
 * state.
 */
#include "ui/views/admin_metrics_sections.h"

#include <utility>
#include <vector>

#include "app/action/admin_metrics.h"
#include "app/state/admin_metrics.h"
#include "app/state/admin_metrics_overview.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/views/admin_metrics_labels.h"

namespace zorva::ui::views::admin_metrics {

namespace {

namespace actions = app::action::admin_metrics;
namespace metrics = app::state::admin_metrics;
namespace overview = app::state::admin_metrics_overview;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

constexpr double kCardGap = 12;

std::string count_text(const Value& v) { return std::to_string(overview::safe_count(v)); }

// The parameters run label, detail, value, although the card shows the value in the middle. Detail
// and value are both strings, so swapping them would still compile.
Element figure_card(const char* label, std::string detail, std::string value) {
  return summary_card(
      Value::map({{"label"_kw, label}, {"detail"_kw, std::move(detail)}, {"value"_kw, std::move(value)}}));
}

// The same 12 separates neighbouring cards and wrapped rows of cards, so the grid looks even at
// any width.
Element cards(std::vector<Element> children) {
  return wrap(std::move(children), Value::map({{"spacing"_kw, kCardGap}, {"run-spacing"_kw, kCardGap}}));
}

// The gap goes in front of each child but the first: three children become five elements, and an
// empty list stays empty. The parameter is taken by value so that the elements can be moved out of
// it.
Element stretched_column(std::vector<Element> children) {
  std::vector<Element> spaced;
  for (Element& c : children) {
    // `spaced` is empty only on the first pass, because each pass pushes a child.
    if (!spaced.empty()) spaced.push_back(sized_box(std::nullopt, kCardGap));
    spaced.push_back(std::move(c));
  }
  return column(std::move(spaced), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// The props map holds Values, so the child goes in as the element's underlying value.
Element section(std::string title, std::string subtitle, Element child) {
  return basics::general::section_card(
      Value::map({{"title"_kw, std::move(title)}, {"subtitle"_kw, std::move(subtitle)}, {"child"_kw, child.value()}}));
}

}  // namespace

Value subtitle_style() { return Value::map({{"style"_kw, styles::section_subtitle_text()}}); }

// The three factors of the subtitle's formula are the first card, the third card's value and the
// count in its detail; the last card is their product. For example $2.000 × 3.000 hours × 10 users
// = $60.000. Nothing is multiplied here: each figure is read from the map and rounded on its own,
// so the printed factors may miss the printed total by a little. Cost per active hour stands
// outside the formula.
Element period_summary_section(const Value& s) {
  return section(
      "Period summary", "Average cost per presence hour × average hours per active user × active users = total cost.",
      cards({figure_card("Avg cost / user hour", "Total cost ÷ presence hours",
                         money_label(s.get("cost-per-presence-hour"_kw))),
             figure_card("Cost / active hour", "Total cost ÷ active hours",
                         money_label(s.get("cost-per-active-hour"_kw))),
             figure_card("Avg presence hours / user", count_text(s.get("active-user-count"_kw)) + " active users",
                         number_label(s.get("average-presence-hours-per-active-user"_kw))),
             figure_card("Total cost",
                         number_label(s.get("presence-hours"_kw)) + " presence hours · " +
                             number_label(s.get("active-hours"_kw)) + " active hours",
                         money_label(s.get("total-cost"_kw)))}));
}

// Both percentile pairs get the same filters and the whole state, and differ only in title and
// keys. The keys decide which bounds a pair shows and edits, so they must match the keys used in
// the filters and typed texts.
Element user_stats_section(const Value& props) {
  const Value u = props.get("user-stats"_kw);
  const Value filters = props.get("filters"_kw);
  Element reset = components::general::primary_button(Value::map(
      {{"label"_kw, "Reset filters"},
       {"on-press"_kw, make_fn("reset-filters", [](std::span<const Value>) { return actions::reset_filters(); })}}));
  // The column has the same four children in the same order at every build: cards, cost pair,
  // presence pair, reset row. No child depends on a condition, so the percentile fields keep their
  // places while the figures change.
  return section(
      "User stats", "Presence engagement for the period. Percentile filters apply to the feature sections below.",
      stretched_column(
          {cards({figure_card("Presence hours", "All active users in period", number_label(u.get("presence-hours"_kw))),
                  figure_card("Active hours", "Playback, listening, or recent interaction",
                              number_label(u.get("active-hours"_kw))),
                  figure_card("Cost / active hour", "Total cost ÷ active hours",
                              money_label(u.get("cost-per-active-hour"_kw))),
                  figure_card(
                      "Active users", "Active out of total registered users",
                      count_text(u.get("active-user-count"_kw)) + " / " + count_text(u.get("total-user-count"_kw))),
                  figure_card("Avg hours / user", "Presence hours ÷ active users",
                              number_label(u.get("average-presence-hours-per-active-user"_kw)))}),
           percentile_pair(Value::map({{"title"_kw, "Users by cost percentile"},
                                       {"lo-key"_kw, "cost-lo"_kw},
                                       {"hi-key"_kw, "cost-hi"_kw},
                                       {"filters"_kw, filters},
                                       {"state"_kw, props.get("state"_kw)}})),
           percentile_pair(Value::map({{"title"_kw, "Users by presence-hour percentile"},
                                       {"lo-key"_kw, "presence-lo"_kw},
                                       {"hi-key"_kw, "presence-hi"_kw},
                                       {"filters"_kw, filters},
                                       {"state"_kw, props.get("state"_kw)}})),
           row({std::move(reset), sized_box(kCardGap, std::nullopt),
                flexible(text(count_text(props.get("selected-user-count"_kw)) + " users selected for feature sections",
                              subtitle_style()),
                         1, false)})}));
}

// The mode picks the label, detail and value of the first card and the wording and format of the
// average. Any mode but :quantity, nil included, shows costs; the other cards are the same in both
// modes.
Element feature_section_card(const Value& props) {
  const Value s = props.get("section"_kw);
  const Value display_key = props.get("display-key"_kw);
  const bool quantity = s.get("mode"_kw) == "quantity"_kw;
  // The closure runs after this function has returned, so it keeps its own copy of the display
  // key. A call without arguments passes nil on as the mode.
  const Value on_select = make_fn("set-display-mode", [display_key](std::span<const Value> args) {
    return actions::set_display_mode(display_key, args.empty() ? Value() : args[0]);
  });
  // The average sits under one key in both modes, and only its format changes: 2.75 reads "2" as a
  // quantity, since that format truncates, and "$2.750" as a cost. The share is a fraction, so
  // 0.25 reads "25.0%". A title or subtitle that is not a string becomes empty text.
  return section(
      std::string(props.get("title"_kw).is_string() ? props.get("title"_kw).as_string() : ""),
      std::string(props.get("subtitle"_kw).is_string() ? props.get("subtitle"_kw).as_string() : ""),
      stretched_column(
          {align(Alignment::top_left(),
                 mode_toggle(Value::map({{"mode"_kw, s.get("mode"_kw)}, {"on-select"_kw, on_select}}))),
           cards({figure_card(quantity ? "Quantity" : "Cost",
                              feature_primary_detail(s.get("feature"_kw), s.get("mode"_kw)), feature_primary_label(s)),
                  figure_card("Active users", "Users with this feature in the selected set",
                              count_text(s.get("active-user-count"_kw))),
                  figure_card(quantity ? "Avg quantity / user" : "Avg cost / user", "Among users with this feature",
                              quantity ? quantity_label(s.get("average-per-active-user"_kw))
                                       : money_label(s.get("average-per-active-user"_kw))),
                  figure_card("Presence share",
                              number_label(s.get("presence-hours"_kw)) + "h of " +
                                  number_label(s.get("selected-presence-hours"_kw)) + "h selected",
                              percent_label(s.get("presence-share"_kw))),
                  figure_card("Cost / presence hour", "Feature cost ÷ those users' presence",
                              money_label(s.get("cost-per-presence-hour"_kw)))}),
           percentile_pair(Value::map({{"title"_kw, "Users by feature quantity percentile"},
                                       {"lo-key"_kw, props.get("lo-key"_kw)},
                                       {"hi-key"_kw, props.get("hi-key"_kw)},
                                       {"filters"_kw, props.get("filters"_kw)},
                                       {"state"_kw, props.get("state"_kw)}}))}));
}

Element percentile_pair(const Value& props) {
  const Value filters = props.get("filters"_kw);
  const Value state = props.get("state"_kw);
  // The reset count is handed to both fields as their generation, so a rise in it renames the two
  // together.
  const Value resets = state.get("filter-resets"_kw);
  // One key ties a field together: with :cost-lo, the hint comes from that entry of the filters,
  // the starting text from that entry of the typed texts, and edits go to edit_filter under it.
  // The outer lambda may capture by reference because it is called only within this function; the
  // inner closure runs later and so copies the key.
  const auto field = [&](const char* label, const Value& key) {
    return percentile_field(Value::map({{"key"_kw, key},
                                        {"generation"_kw, resets},
                                        {"label"_kw, label},
                                        {"value"_kw, filters.get(key)},
                                        {"text"_kw, state.get("filter-text"_kw).get(key)},
                                        {"on-changed"_kw, make_fn("set-filter", [key](std::span<const Value> args) {
                                           return actions::edit_filter(key, args.empty() ? Value() : args[0]);
                                         })}}));
  };
  const Value title = props.get("title"_kw);
  Element pair =
      wrap({text(title.is_string() ? std::string(title.as_string()) : "",
                 Value::map({{"style"_kw, styles::control_label_text()}})),
            field("From %", props.get("lo-key"_kw)), field("To %", props.get("hi-key"_kw))},
           Value::map({{"spacing"_kw, kCardGap}, {"run-spacing"_kw, 8}, {"cross-alignment"_kw, "center"_kw}}));
  // The pair stays the column's first child whether a problem shows or not, so that its fields
  // keep their nodes, text and focus while the user types.
  std::vector<Element> lines{std::move(pair)};
  // The check gets a copy of the state whose :filters are those from the props, so the message is
  // judged by the same bounds that the fields show as hints. The state itself stays unchanged.
  const Value problem =
      metrics::filter_problem(state.assoc("filters"_kw, filters), props.get("lo-key"_kw), props.get("hi-key"_kw));
  // Only a string counts as a problem. The gap and the message are appended after the pair, so
  // they come and go without moving it.
  if (problem.is_string()) {
    // Only the colour is replaced; the rest of the subtitle style is kept.
    Value style = styles::section_subtitle_text().assoc("color"_kw, app::styles::color_int(themes::error_color));
    lines.push_back(sized_box(std::nullopt, 6));
    lines.push_back(text(std::string(problem.as_string()), Value::map({{"style"_kw, std::move(style)}})));
  }
  return column(std::move(lines), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

std::string percentile_hint(const Value& bound) { return quantity_label(bound); }

// The stored bound is passed as the hint, not as text. A field with nothing typed therefore starts
// empty with the bound as its hint, and a bound never passes for the user's own input.
Element percentile_field(const Value& props) {
  const Value typed = props.get("text"_kw);
  Element field = text_field(Value::map({{"label"_kw, props.get("label"_kw)},
                                         {"initial-text"_kw, typed.is_string() ? typed : Value("")},
                                         {"hint"_kw, percentile_hint(props.get("value"_kw))},
                                         {"fill-color"_kw, app::styles::color_int(themes::bg_elevated)},
                                         {"on-changed"_kw, props.get("on-changed"_kw)}}));
  const Value key = props.get("key"_kw);
  const Value generation = props.get("generation"_kw);
  // With :cost-lo and no resets yet, the key is [:percentile-field :cost-lo]; after two it is
  // [:percentile-field :cost-lo 2]. A changed key makes a new field, which is how a reset drops
  // the old text, so the generation must stay part of it. Without :key the element is left
  // unnamed.
  if (!key.is_nil())
    field = std::move(field).with_key(generation.is_int() && generation.as_int() > 0
                                          ? Value::vector({"percentile-field"_kw, key, generation})
                                          : Value::vector({"percentile-field"_kw, key}));
  return sized_box(kPercentileFieldWidth, std::nullopt, std::move(field));
}

}  // namespace zorva::ui::views::admin_metrics
