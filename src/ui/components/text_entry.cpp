/*
 * Builds the bottom sheet in which a text is edited, and the boxed controls that open it.
 * `text_input` draws the value in a box and hands it to `text_input_overlay`, which adds the press
 * ink; a press calls `show_text_input_overlay`, and that shows `sheet_content` around one
 * `Opening`. The sheet's handlers share that `Opening`: edits go into its draft, `submit` passes
 * the confirmed text on and then closes, and `close` ends the sheet with nil or the text. The
 * caller's callbacks hear of no edit before `submit` runs.
 */
#include "ui/components/text_entry.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/styles/themes.h"
#include "core/fn.h"
#include "core/text.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
namespace tokens = app::styles::themes;
namespace styles = app::styles::styles;
using app::styles::color_int;
using app::styles::qcolor;
using options::exactly;
using options::label_text;

constexpr double kDisabledOpacity = 0.55;
// Bounds on the height of a one-line sheet; the multi-line sheet asks for the larger one outright.
constexpr double kMinBoxHeight = 88;
constexpr double kMaxBoxHeight = 720;
constexpr double kTitleGap = 12;
constexpr double kButtonColumn = 48;

// The callbacks are optional properties, so nil or anything else that is not a function is passed
// over.
void call_if_given(const Value& f, const std::string& text) {
  if (is_fn(f)) call_fn(f, {Value(text)});
}

// One opening of the sheet: its draft and the node its steps close it from.
struct Opening {
  Value props;
  // Starts as the initial value and follows the field's edits, so that Confirm, which gets no text
  // from the field, still has the latest one.
  std::string draft;
  RenderNode* context = nullptr;  // the sheet's content; set at each build
  // Set by the first `close` that goes through; later submits and closes of this opening then do
  // nothing.
  bool finished = false;
  // The field's identity for this opening: fresh per opening, so the field takes the draft and the
  // focus; the same across the sheet's redraws (its rise, a resize), so the native field under the
  // cursor stays.
  Value field_key = make_global_key("text-entry-field");

  bool multiline() const { return props.get("multiline?"_kw).truthy(); }
  bool read_only() const { return exactly(props.get("enabled?"_kw), false); }

  // Needs a build to have set `context`; before that it returns and leaves `finished` unset. The
  // flag goes up before `close_overlay`, so a handler that comes back here during the closing
  // finds it set.
  void close(Value result) {
    if (finished || context == nullptr) return;
    finished = true;
    close_overlay(*context, std::move(result));
  }
  // The controller first, then the callbacks, so each already sees the confirmed text.
  void submit(std::optional<std::string> given) {
    if (finished) return;
    // A text handed over by the field wins over the draft. An empty one counts too, since
    // `value_or` looks at presence, not content: given "" with the draft "abc", the result is "".
    const std::string text = given.value_or(draft);
    // Two checks, because the property may hold no boxed controller at all or a box whose pointer
    // is null.
    if (const auto* c = unbox<TextControllerPtr>(props.get("controller"_kw)); c != nullptr && *c) (*c)->set_text(text);
    call_if_given(props.get("on-changed"_kw), text);
    call_if_given(props.get("on-submit"_kw), text);
    close(Value(text));
  }
};

Value title_style() {
  return Value::map({{"size"_kw, 13}, {"weight"_kw, 600}, {"color"_kw, color_int(tokens::text_secondary)}});
}

Element title_line(const Value& props, bool centred) {
  const Value title = props.get("title"_kw);
  // Nil alone falls back to the hint; a title given as an empty string stays empty.
  const std::string shown = label_text(title.is_nil() ? props.get("hint"_kw) : title);
  // An empty title still takes a line, so the gap under it stays.
  const QSizeF line = measure_text("X", TextStyle{}.merged(title_style()));
  Element t = text(shown, Value::map({{"style"_kw, title_style()}, {"align"_kw, centred ? "center"_kw : "start"_kw}}));
  return constrained_box(Constraints{0, kInfinity, line.height(), kInfinity}, std::move(t));
}

Element entry_field(const std::shared_ptr<Opening>& o) {
  const Value& p = o->props;
  const bool multiline = o->multiline();
  // The draft seeds the field and the field's changes flow back into it, so a redraw of the sheet
  // is built from what has been typed so far.
  Value field = Value::map({
      {"initial-text"_kw, o->draft},
      {"hint"_kw, label_text(p.get("hint"_kw))},
      {"autofocus"_kw, true},
      {"obscured"_kw, exactly(p.get("obscure-text?"_kw), true)},
      {"read-only"_kw, o->read_only()},
      {"style"_kw, styles::input_text()},
      {"hint-color"_kw, color_int(tokens::text_muted)},
      {"fill-color"_kw, color_int(tokens::bg_elevated)},
      {"outline-color"_kw, color_int(tokens::accent_primary)},
      {"focused-outline-color"_kw, color_int(tokens::accent_primary)},
      {"outline-width"_kw, 2},
      {"radius"_kw, styles::radius_medium},
      {"on-changed"_kw, callback_fn("text-entry-draft",
                                    [o](std::span<const Value> a) {
                                      // A change reported without a string empties the draft
                                      // instead of leaving the previous text to be confirmed.
                                      o->draft = !a.empty() && a[0].is_string() ? std::string(a[0].as_string())
                                                                                : std::string();
                                    })},
  });
  // The submit handler is wired for one line only; with several lines the text is confirmed by the
  // button in `sheet_content`.
  if (multiline) {
    field = field.assoc("multiline"_kw, true).assoc("min-lines"_kw, 3).assoc("max-lines"_kw, 10);
  } else {
    field = field.assoc("on-submit"_kw, callback_fn("text-entry-enter", [o](std::span<const Value> a) {
                          // A read-only field has nothing to confirm.
                          if (o->read_only()) return;
                          o->submit(!a.empty() && a[0].is_string()
                                        ? std::optional<std::string>(std::string(a[0].as_string()))
                                        : std::nullopt);
                        }));
  }
  return text_field(field).with_key(o->field_key);
}

Element sheet_button(const char* glyph, const char* tip, app::styles::Color color, Value on_pressed) {
  return icon_button(Value::map({{"icon"_kw, glyph},
                                 {"color"_kw, color_int(color)},
                                 {"tooltip"_kw, tip},
                                 {"padding"_kw, 0},
                                 {"min-size"_kw, 40},
                                 {"on-pressed"_kw, std::move(on_pressed)}}));
}

Element sheet_content(const std::shared_ptr<Opening>& o) {
  if (!o->multiline()) {
    Element body = padding(Insets{8, 16, 8, 16},
                           column({title_line(o->props, false), sized_box(std::nullopt, kTitleGap), entry_field(o)},
                                  Value::map({{"cross-align"_kw, "stretch"_kw}, {"main-size"_kw, "min"_kw}})));
    // A press anywhere but the field (which takes its own) closes the sheet; no key stops there.
    return gesture_detector(
        Value::map({{"behavior"_kw, "opaque"_kw},
                    {"on-tap"_kw, callback_fn("text-entry-outside", [o](auto) { o->close(Value()); })}}),
        constrained_box(Constraints{0, kInfinity, kMinBoxHeight, kMaxBoxHeight}, std::move(body)));
  }
  // Confirm does not ask whether the field is read-only: in a multi-line sheet it then submits the
  // draft as it stands. It passes no text, so `submit` takes the draft.
  Element buttons =
      sized_box(kButtonColumn, std::nullopt,
                column({sheet_button("check", "Confirm", tokens::accent_primary,
                                     callback_fn("text-entry-confirm", [o](auto) { o->submit(std::nullopt); })),
                        sheet_button("close", "Cancel", tokens::text_secondary,
                                     callback_fn("text-entry-cancel", [o](auto) { o->close(Value()); }))},
                       Value::map({{"main-align"_kw, "center"_kw}})));
  // The title keeps its own height and the row takes the rest. Inside the row the field sits at
  // the top of the space left beside the button column, and the stretch gives that column the full
  // height in which to centre its buttons.
  Element body = padding(Insets{0, 16, 0, 16},
                         column({title_line(o->props, true), sized_box(std::nullopt, kTitleGap),
                                 expanded(row({expanded(align(Alignment{0, -1}, entry_field(o))), std::move(buttons)},
                                              Value::map({{"cross-align"_kw, "stretch"_kw}})))},
                                Value::map({{"cross-align"_kw, "stretch"_kw}})));
  // As high as the sheet allows, up to the largest box.
  return sized_box(kInfinity, kMaxBoxHeight, std::move(body));
}

}  // namespace

async::Future<Value> show_text_input_overlay(RenderNode& context, Value props) {
  auto o = std::make_shared<Opening>();
  // Read before `props` is moved from on the next line.
  o->draft = label_text(props.get("initial-value"_kw));
  o->props = std::move(props);
  // No on-screen keyboard and no unsafe areas here: the content needs no insets for them.
  SheetOptions options{qcolor(tokens::bg_primary), o->multiline()};
  return show_bottom_sheet(
      context,
      [o](RenderNode& ctx) {
        // A redraw may come with another node, so the one to close from is renewed before the
        // content and its handlers are built.
        o->context = &ctx;
        return sheet_content(o);
      },
      options);
}

Element text_input_overlay(Value props, Element child) {
  return builder([props, child](RenderNode& context) {
    // The press handler keeps this node's address, not a copy, and so relies on the node being
    // alive when the press arrives.
    RenderNode* at = &context;
    Value on_tap = callback_fn("text-input-overlay-open", [at, props](auto) {
      // Renames the key for the sheet, which knows the text as :initial-value; an :initial-value
      // already in `props` is overwritten. The remaining properties pass through unchanged.
      Value sheet = props.dissoc("value"_kw).assoc("initial-value"_kw, props.get("value"_kw));
      // Whoever needs the text has it through the controller and the callbacks.
      (void)show_text_input_overlay(*at, std::move(sheet));
    });
    // Disabling dims the child but leaves the press in place: the sheet still opens, with a
    // read-only field.
    const double shown = exactly(props.get("enabled?"_kw), false) ? kDisabledOpacity : 1.0;
    return opacity(shown, ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, styles::radius_medium}}), child));
  });
}

Element text_input(Value props) {
  const auto* c = unbox<TextControllerPtr>(props.get("controller"_kw));
  const bool has_controller = c != nullptr && *c;
  // A controller takes precedence even when its text is empty. The text is read once, here, so the
  // box shows a later change only when the caller builds it again.
  const std::string value = has_controller ? (*c)->text() : label_text(props.get("initial-value"_kw));
  const Value label = props.get("label"_kw);
  const Value hint = props.get("hint"_kw);
  std::string shown;
  Value style;
  // An empty value shows the hint, or the label when the hint is nil, in the hint style. That text
  // is never masked; stars replace an actual value only.
  if (value.empty()) {
    shown = label_text(!hint.is_nil() ? hint : label);
    style = styles::input_hint_text();
  } else {
    // Counted in UTF-16 units, not bytes: "né" is three bytes in UTF-8 but gives two stars, and a
    // character outside the basic plane gives two on its own.
    shown = props.get("obscure-text?"_kw).truthy() ? std::string(zorva::text::utf16_length(value).value(), '*') : value;
    style = styles::input_text();
  }
  // The same fill, outline colour and width as the field in the sheet, so box and field look
  // alike.
  Decoration d = styles::input_border(tokens::accent_primary, 2);
  d.fill = qcolor(tokens::bg_elevated);
  // An empty text keeps the height of a line, so an empty box has the normal size.
  const QSizeF line = measure_text("X", TextStyle{}.merged(style));
  Element box = decorated_box(
      d, padding(Insets{14, 12, 14, 12},
                 constrained_box(
                     Constraints{0, kInfinity, line.height(), kInfinity},
                     text(shown, Value::map({{"style"_kw, style}, {"max-lines"_kw, 1}, {"soft-wrap"_kw, false}})))));
  const Value key = props.get("value-key"_kw);
  if (!key.is_nil()) box = box.with_key(key);
  const Value on_submitted = props.get("on-submitted"_kw);
  // The sheet sets the controller itself when it confirms, so nothing here writes the text back.
  // The label becomes the sheet's title, and the sheet falls back to the hint when the label is
  // nil.
  Value overlay = Value::map({
      {"value"_kw, Value(value)},
      {"title"_kw, label},
      {"hint"_kw, hint},
      {"enabled?"_kw, props.get("enabled?"_kw)},
      {"obscure-text?"_kw, props.get("obscure-text?"_kw)},
      {"controller"_kw, props.get("controller"_kw)},
      {"on-changed"_kw, props.get("on-changed"_kw)},
      {"on-submit"_kw, callback_fn("text-input-submitted",
                                   [on_submitted](std::span<const Value> a) {
                                     if (is_fn(on_submitted) && !a.empty()) call_fn(on_submitted, {a[0]});
                                   })},
  });
  return text_input_overlay(std::move(overlay), std::move(box));
}

}  // namespace zorva::ui::components::general
