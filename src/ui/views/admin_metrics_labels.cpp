/*
 * Turns raw metric figures into the text and small controls that the report sections show. The
 * number, percent, money and quantity labels all read their figure through figure_of, so a missing
 * or non-finite one shows as zero, and the first three share number_label's rounding. The feature
 * functions choose between cost and quantity by a mode keyword, which mode_toggle lets the user
 * change through the callback in its props.
 */
#include "ui/views/admin_metrics_labels.h"

#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/state/admin_metrics_overview.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/components/general_tabs.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::views::admin_metrics {

namespace {

namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

// The figure as a finite double; anything else is absent and reads as 0.
double figure_of(const Value& v) {
  if (!v.is_number()) return 0.0;
  const double d = v.as_number();
  return std::isfinite(d) ? d : 0.0;
}

// The most digits a caller can ask for; a double has no more meaningful ones.
constexpr int kMaxDigits = 30;

// Adds one unit in the last place of a text of decimal digits.
void increment_digits(std::string& digits) {
  // Carries from the right: "0062" becomes "0063", "199" becomes "200", and "999" runs out of
  // digits and grows to "1000".
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

Element gap(double height) { return sized_box(std::nullopt, height); }

}  // namespace

// Rounds the magnitude half up on its exact binary value and puts the sign back afterwards. With 3
// digits 0.0625 keeps "0062", sees a 5 next and gives "0.063"; with 2 digits 1.005, stored
// slightly below that, gives "1.00".
std::string number_label(const Value& figure, const Value& digits_value) {
  const double x = figure_of(figure);
  int digits = 3;
  if (digits_value.is_number()) {
    const double d = figure_of(digits_value);
    // Clamped to 0..30 with any fraction dropped, so 2.9 asks for 2 digits. The default of 3 holds
    // only when no number was passed.
    digits = d < 0 ? 0 : d > kMaxDigits ? kMaxDigits : static_cast<int>(d);
  }
  // glibc prints the exact binary value when given enough digits (1074 is the longest fraction a
  // double has), so the digit after the cut decides the rounding without a second rounding.
  std::vector<char> buffer(1500);
  // The largest double has 309 whole digits, so with the point and 1100 decimals the text fits the
  // buffer. It also reaches well past digit 30, so the digit after the cut is there to read.
  std::snprintf(buffer.data(), buffer.size(), "%.1100f", std::fabs(x));
  const std::string_view exact(buffer.data());
  const std::size_t point = exact.find('.');
  std::string kept = std::string(exact.substr(0, point)) + std::string(exact.substr(point + 1, digits));
  if (exact[point + 1 + digits] >= '5') increment_digits(kept);
  std::string out = x < 0 ? "-" : "";
  // Counted from the end because a carry can lengthen the whole part: 9.9996 becomes "10000",
  // which splits into "10" and "000".
  const std::size_t whole = kept.size() - static_cast<std::size_t>(digits);
  out += kept.substr(0, whole);
  if (digits > 0) out += "." + kept.substr(whole);
  return out;
}

// The figure is a fraction: 0.1234 gives "12.3%".
std::string percent_label(const Value& figure) { return number_label(figure_of(figure) * 100.0, 1) + "%"; }

std::string money_label(const Value& figure) { return "$" + number_label(figure, 3); }

std::string quantity_label(const Value& figure) {
  return std::to_string(app::state::admin_metrics_overview::safe_count(figure_of(figure)));
}

Element summary_card(const Value& props) {
  const Value detail = props.get("detail"_kw);
  // A value that is not a string becomes empty text, so the card still has its three lines.
  const auto text_of = [](const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); };
  const Value value_style =
      Value::map({{"color"_kw, app::styles::color_int(themes::text_primary)}, {"size"_kw, 22}, {"weight"_kw, 700}});
  return sized_box(
      kSummaryCardWidth, std::nullopt,
      decorated_box(
          styles::section_card_decoration(),
          padding(
              Insets::all(16),
              column({text(text_of(props.get("label"_kw)), Value::map({{"style"_kw, styles::section_subtitle_text()}})),
                      gap(6), text(text_of(props.get("value"_kw)), Value::map({{"style"_kw, value_style}})), gap(6),
                      text(text_of(detail), Value::map({{"style"_kw, styles::section_subtitle_text()}}))},
                     Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})))));
}

std::string feature_primary_label(const Value& section) {
  // Any other mode, a missing one included, shows the cost; mode_toggle highlights "Cost" by the
  // same rule.
  if (section.get("mode"_kw) == "quantity"_kw) return quantity_label(section.get("quantity"_kw));
  return money_label(section.get("cost"_kw));
}

std::string feature_primary_detail(const Value& feature, const Value& mode) {
  const bool quantity = mode == "quantity"_kw;
  if (feature == "speech-transcription"_kw) return quantity ? "Total transcription tokens" : "Total transcription cost";
  if (feature == "transcript-analysis"_kw) return quantity ? "Total analysis tokens" : "Total analysis cost";
  if (feature == "asset-loading"_kw) return quantity ? "Total asset input bytes" : "Total asset cost";
  // A feature outside the three above gets a neutral caption, whatever the mode.
  return "Usage";
}

Element mode_toggle(const Value& props) {
  const Value on_select = props.get("on-select"_kw);
  return components::general::simple_tabs(
      Value::map({{"tabs"_kw, Value::vector({"Cost", "Quantity"})},
                  {"selected-index"_kw, props.get("mode"_kw) == "quantity"_kw ? 1 : 0},
                  {"on-select"_kw, make_fn("mode-toggle", [on_select](std::span<const Value> args) {
                     // Index 0 is "Cost" in the tab order above; any other argument, or none,
                     // selects quantity.
                     const bool cost = !args.empty() && args[0] == Value(0);
                     invoke(on_select, {cost ? "cost"_kw : "quantity"_kw});
                     return Value();
                   })}}));
}

}  // namespace zorva::ui::views::admin_metrics
