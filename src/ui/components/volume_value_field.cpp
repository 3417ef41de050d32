/*
 * Shows a channel's volume as a number that can be edited, in place or through the text sheet when
 * `mobile?` is set. The text being edited and the editing flag live in two process-wide maps by
 * volume key, not in the widget state, so they outlast a field that is taken down and are shared
 * by fields of the same channel. Both ways of editing end in `commit_value`, which parses the
 * controller's text, applies or reverts it and clears the flag; the handler must then rebuild the
 * field, since changing the maps redraws nothing.
 */
#include "ui/components/volume_value_field.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "app/action/transactions_volumes.h"
#include "core/fn.h"
#include "ui/components/text_entry.h"
#include "ui/components/volume_value_field_internal.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
namespace styles = app::styles::styles;
namespace tx = app::state::transactions;

// Created on first use and replaced as a whole on each change; entries stay until the reset at the
// end.
Value& controllers_cell() {
  static Value cell = Value::map({});
  return cell;
}
Value& editing_cell() {
  static Value cell = Value::map({});
  return cell;
}

void set_editing(const Value& key, bool editing) { editing_cell() = editing_cell().assoc(key, editing); }
// A key that was never opened has no entry and reads as not editing.
bool is_editing(const Value& key) {
  const Value flag = editing_cell().get(key);
  return flag.is_bool() && flag.as_bool();
}

using options::scale_of;

// The cast matters: `isspace` is undefined for a negative `char`, which bytes of non-ASCII text
// can be.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Parses the controller's text; in range it becomes the live level and is saved, otherwise the
// shown level goes back into the controller. Either way the field closes.
void commit_value(const Value& key, const std::string& shown) {
  // Reads the shared controller, so a caller with a text from elsewhere must put it there first.
  // With "70" the level 70 is set live and saved; with "250" the controller gets `shown` back, the
  // text from when the handler was built.
  const TextControllerPtr controller = volume_value_controller(key);
  if (const std::optional<int> level = volume_entry_level(controller->text())) {
    const Value v(static_cast<double>(*level));
    (void)tx::set_live_volume(key, v);
    (void)tx::persist_volume_level(key, v);
  } else {
    controller->set_text(shown);
  }
  set_editing(key, false);
}

Value number_style(double scale) {
  return styles::on_image_text(Value::map({{"size"_kw, kVolumeValueFontSize * scale}, {"weight"_kw, 600}}));
}

Element number_label(const std::string& shown, double scale) {
  return sized_box(
      std::nullopt, kVolumeValueHeight * scale,
      center(
          text(shown, Value::map({{"style"_kw, number_style(scale)}, {"max-lines"_kw, 1}, {"soft-wrap"_kw, false}}))));
}

// Chooses between three bodies at each build: the sheet opener, the open field, or the plain
// number that opens it. The state itself holds just the marker that tells late handlers whether it
// is still there.
class VolumeValueFieldState final : public State {
 public:
  void dispose() override { *alive_ = false; }

  Element build() override {
    const Value& props = element().props();
    const Value key = props.get("volume-key"_kw);
    const double scale = scale_of(props.get("scale"_kw));
    const std::string shown = rounded_volume_text(props.get("live-value"_kw));
    const TextControllerPtr controller = volume_value_controller(key);
    // Handlers may run after this state is gone. They hold the marker weakly: once the state is
    // destroyed the lock fails, and after `dispose` the marker reads false, so `self` is not
    // touched in either case.
    const std::weak_ptr<bool> alive = alive_;
    const State* self = this;
    auto rebuild_if_shown = [alive, self] {
      if (const auto a = alive.lock(); a && *a) self->rebuild();
    };
    Element body;
    if (props.get("mobile?"_kw).truthy()) {
      const Value on_submit =
          make_fn("volume-submit", [key, shown, controller, rebuild_if_shown](std::span<const Value> args) {
            const Value submitted = args.empty() ? Value() : args[0];
            // Goes through the controller because `commit_value` takes its text from there. A
            // result that is not a string becomes empty, which fails to parse and so reverts.
            controller->set_text(submitted.is_string() ? std::string(submitted.as_string()) : std::string());
            commit_value(key, shown);
            rebuild_if_shown();
            return Value();
          });
      // The sheet is not given the controller, so cancelling it leaves the channel's text and
      // level as they were.
      body = text_input_overlay(Value::map({{"value"_kw, Value(shown)},
                                            {"hint"_kw, Value(shown)},
                                            {"title"_kw, Value(volume_title(key))},
                                            {"on-submit"_kw, on_submit}}),
                                number_label(shown, scale));
    } else if (is_editing(key)) {
      // Serves both Enter and a press outside, so leaving the field applies the entry and does not
      // cancel it.
      const Value commit = make_fn("volume-commit", [key, shown, rebuild_if_shown](std::span<const Value>) {
        commit_value(key, shown);
        rebuild_if_shown();
        return Value();
      });
      body = text_field(Value::map({{"controller"_kw, box(controller)},
                                    {"digits-only"_kw, true},
                                    {"select-all-on-focus"_kw, true},
                                    {"autofocus"_kw, true},
                                    {"style"_kw, number_style(scale)},
                                    {"text-align"_kw, "center"_kw},
                                    {"compact-padding"_kw, kVolumeValueFieldPadding * scale},
                                    {"outline-width"_kw, 0},
                                    {"fill-color"_kw, 0},
                                    {"on-submit"_kw, commit},
                                    {"on-tap-outside"_kw, commit}}))
                 .with_key(Value("volume-input-editing-" + std::string(key.name())));
    } else {
      // The text is set before the flag and the rebuild, so the field opens on the number now
      // shown and not on a leftover from an earlier edit.
      const Value open = make_fn("volume-open", [key, shown, controller, rebuild_if_shown](std::span<const Value>) {
        controller->set_text(shown);
        set_editing(key, true);
        rebuild_if_shown();
        return Value();
      });
      body = tap_region(open, number_label(shown, scale));
    }
    // The same width for all three bodies, so switching to the field does not shift its
    // neighbours.
    return sized_box(kVolumeValueWidth * scale, std::nullopt, std::move(body));
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

const StateKind<VolumeValueFieldState> kVolumeValueField("volume-value-field");

}  // namespace

// Makes a controller on the first request for a key and returns that same one afterwards, which is
// how the field and its handlers come to share one text.
TextControllerPtr volume_value_controller(const Value& volume_key) {
  if (const auto* c = unbox<TextControllerPtr>(controllers_cell().get(volume_key)); c != nullptr && *c) return *c;
  TextControllerPtr made = make_text_controller();
  controllers_cell() = controllers_cell().assoc(volume_key, box(made));
  return made;
}

// A reference to the live map, so a caller that keeps it sees later changes; copy the value to
// hold on to a moment.
const Value& volume_value_editing() { return editing_cell(); }

std::string rounded_volume_text(const Value& value) {
  if (!value.is_number()) return "0";
  const double v = value.as_number();
  // 2^63: the first double outside the 64-bit range.
  constexpr double kLimit = 9223372036854775808.0;
  // Must come before the cast below: converting a NaN or a double outside the 64-bit range to an
  // integer is undefined.
  if (!std::isfinite(v) || v >= kLimit || v < -kLimit) return "0";
  // v + 0.5 in doubles can round up (0.49999999999999994 + 0.5 == 1.0); split off the fraction,
  // which is exact, and decide on it instead.
  const double whole = std::trunc(v);
  // For 62.5 the whole part is 62 and the fraction 0.5, giving "63"; 62.4 gives "62".
  const double fraction = v - whole;
  auto n = static_cast<std::int64_t>(whole);
  if (v >= 0 ? fraction >= 0.5 : (fraction > -0.5 && n < 0)) n += 1;
  return std::to_string(n);
}

// Accepts a whole number from 0 to 100 with optional outer spaces, one sign and leading zeros;
// anything else gives no value. " +007 " is trimmed to "+007", loses its sign and then its zeros,
// and yields 7.
std::optional<int> volume_entry_level(std::string_view entry) {
  std::size_t begin = 0, end = entry.size();
  while (begin < end && is_space(entry[begin])) ++begin;
  while (end > begin && is_space(entry[end - 1])) --end;
  std::string_view s = entry.substr(begin, end - begin);
  bool negative = false;
  // One sign at most: in "+-5" the minus is left over and fails the digit check.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Any length: leading zeros go, and more than three digits left is above 100.
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  // Also keeps the sum below from overflowing, as three digits reach 999 at most.
  if (s.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  // "-0" passes as 0, while "-5" is refused.
  if (negative && n != 0) return std::nullopt;
  if (n > 100) return std::nullopt;
  return n;
}

// Lowers the whole name before raising its first letter, so :music and :MUSIC both give "Music
// volume".
std::string volume_title(const Value& volume_key) {
  std::string name(volume_key.name());
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name + " volume";
}

Element volume_value_field(const Value& props) {
  (void)tx::volume_attrs(props.get("volume-key"_kw));  // an unsupported channel is a broken contract
  return Element(kVolumeValueField, props);
}

// Handlers built earlier still hold their old controller while `commit_value` looks up a new one,
// so call this when no field is on show.
void internal::reset_volume_value_cells() {
  controllers_cell() = Value::map({});
  editing_cell() = Value::map({});
}

}  // namespace zorva::ui::components::general
