/*
 * Builds the ornamental frame from an option map and nine stored UI values, and the context panel
 * that uses it. multi_line_frame() creates the element while a subscription scope is bound;
 * MultiLineFrameState then subscribes to each value in init(), keeps the latest in values_ and
 * asks for a rebuild when one changes. Each build() passes the options and values_ to resolve(),
 * which holds the precedence rules. The rows of watched(), the Slot enumerators and the arrays of
 * the state share one order and one length, so they must change together.
 */
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "app/state/cell.h"
#include "app/state/queries.h"
#include "app/state/subscriptions.h"
#include "app/styles/image_palette.h"
#include "core/error.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text_style.h"
#include "ui/widgets/multi_line_border.h"

namespace zorva::app::styles::visual_style {

using namespace literals;

namespace {

// The nine frame values every frame watches, in the order of FrameValues below.
struct Watched {
  const char* attr;
  Value default_value;
  const char* suffix;
};
const std::array<Watched, 9>& watched() {
  static const std::array<Watched, 9> w = {{
      {"ui/frame-outer-radius", Value(0.0), "frame-outer-radius"},
      {"ui/frame-outer-inner-radius", Value(0.0), "frame-outer-inner-radius"},
      {"ui/frame-inner-radius", Value(0.0), "frame-inner-radius"},
      {"ui/frame-inset", Value(7.0), "frame-inset"},
      {"ui/frame-gap", Value(7.0), "frame-gap"},
      {"ui/frame-outer-line?", Value(true), "frame-outer-line"},
      {"ui/frame-glass-opacity", Value(18.0), "frame-glass-opacity"},
      {"ui/frame-fill", Value::keyword("glass"), "frame-fill"},
      {"ui/frame-border-color", Value(), "frame-border-color"},
  }};
  return w;
}
// Each enumerator is an index into the held values: kInset is 3, the row of "ui/frame-inset" in
// watched(). A row inserted without an enumerator at the same place would shift the later lookups.
enum Slot { kOuter, kStep, kInner, kInset, kGap, kOuterLine, kGlassOpacity, kFill, kBorderColor };

// A number of the frame: nil (and a number that is not finite) takes the default; anything else
// that is no number breaks the frame's contract.
double frame_number(const Value& v, double fallback, const char* name) {
  if (v.is_nil()) return fallback;
  if (v.is_number()) return std::isfinite(v.as_number()) ? v.as_number() : fallback;
  throw Error("A frame value must be a number.", Value::map({{"key"_kw, Value::keyword(name)}, {"value"_kw, v}}));
}
// An option's number: false reads as absent too.
double option_number(const Value& v, double fallback, const char* name) {
  return v == Value(false) ? fallback : frame_number(v, fallback, name);
}

bool is_fill(const Value& v) { return v == "glass"_kw || v == "slate"_kw || v == "parchment"_kw; }

// The border description from the options and the nine held values.
ui::widgets::MultiLineBorder resolve(const Value& options, const std::array<Value, 9>& ui) {
  const Value frame = options.get("frame"_kw);
  const bool frame_given = frame.is_map();
  // A frame map is the sole source of these values: a key it lacks takes the default, not the UI
  // value. With a UI gap of 10, {:inset 3} still gives a gap of 7.
  const auto source = [&](const char* frame_key, Slot slot) {
    return frame_given ? frame.get(Value::keyword(frame_key)) : ui[slot];
  };

  ui::widgets::MultiLineBorder b;
  b.child = ui::Element::from(options.get("child"_kw));
  b.outerRadius = frame_number(source("outer", kOuter), 0, "outer");
  b.stepRadius = frame_number(source("step", kStep), 0, "step");
  b.innerRadius = frame_number(source("inner", kInner), 0, "inner");
  b.inset = frame_number(source("inset", kInset), 7, "inset");
  const double gap = frame_number(source("gap", kGap), 7, "gap");
  // The gap is held between 0 and 12, so 20 becomes 12 and -3 becomes 0. frame_number() has
  // already replaced a NaN, which clamp would let through.
  b.gap = std::clamp(gap, 0.0, 12.0);
  b.outerLine = source("outer-line?", kOuterLine) != Value(false);

  const Value fill_option = options.get("fill"_kw);
  Value fill;
  // The first usable source wins: a known fill option, then the map's own fill, then the UI value.
  // The option :none is not a known fill, so it falls through here and is handled by the flag
  // below.
  if (is_fill(fill_option))
    fill = fill_option;
  else if (frame_given && !frame.get("fill"_kw).is_nil())
    fill = frame.get("fill"_kw);
  else
    fill = sync_frame_fill(ui[kFill]);
  const bool none = fill_option == "none"_kw;
  b.slate = !none && fill == "slate"_kw;
  b.parchment = !none && fill == "parchment"_kw;
  // Glass takes whatever is left, so exactly one of the three flags is set unless the option is
  // :none.
  b.glass = !none && !b.slate && !b.parchment;

  b.padding = ui::props::insets(options.get("padding"_kw));
  if (const Value p = options.get("padding"_kw); p.is_number()) b.padding = ui::Insets::all(p.as_number());
  // With no fill drawn the content moves in by the clamped gap: padding 12 and gap 7 give 19 on
  // each side.
  if (none) {
    b.padding.left += b.gap;
    b.padding.top += b.gap;
    b.padding.right += b.gap;
    b.padding.bottom += b.gap;
  }

  // The tint follows the UI value even when a frame map is given.
  const GlassTintAlphas alphas = glass_tint_alphas(ui[kGlassOpacity]);
  b.glassAlpha = alphas.glass;
  b.topAlpha = alphas.top;
  b.bottomAlpha = alphas.bottom;

  // A frame map's palette colour beats an explicit colour, which beats the UI's border name.
  const Value border_name = frame_given ? frame.get("border"_kw) : ui[kBorderColor];
  std::optional<Color> color;
  if (frame_given) color = image_palette::palette_color(border_name);
  if (!color) {
    const Value given = options.get("border-color"_kw);
    if (given.truthy()) color = Color{ui::color_from(given, qcolor(frame_primary())).rgba()};
  }
  if (!color) color = image_palette::palette_color(border_name);
  b.color = qcolor(color ? *color : frame_primary());

  b.bumpRadius = option_number(options.get("bump-radius"_kw), 0, "bump-radius");
  b.bumpProtrusion = option_number(options.get("bump-protrusion"_kw), 0, "bump-protrusion");
  const Value scope_key = options.get("scope-key"_kw);
  // Without a scope key the border gets no global key, even though multi_line_frame() binds a
  // default scope for the subscriptions.
  if (scope_key.truthy()) b.key = transition_color_key(scope_key);
  return b;
}

// Holds the nine subscriptions from its first build until it leaves, and builds the border
// from them and its options.
class MultiLineFrameState final : public ui::State {
 public:
  void init() override {
    // Opened under the scope the element captured (the frame's scope key).
    if (token_.is_nil()) token_ = ui::make_global_key("multi-line-frame");
    for (std::size_t i = 0; i < watched().size(); ++i) {
      const Watched& w = watched()[i];
      cells_[i] =
          state::queries::subscribe_to_ui_value(Value::keyword(w.attr), w.default_value, Value::keyword(w.suffix));
      // The value is taken before the watch is added, so the first build has it and the watch can
      // skip a notification that brings an equal one.
      values_[i] = cells_[i]->value();
      cells_[i]->add_watch(token_, [this, i](const Value&, const Value&, const Value& now) {
        if (now == values_[i]) return;
        values_[i] = now;
        rebuild();
      });
    }
  }
  // The watches capture this, so they must go before the state does. The test skips slots that
  // hold no cell.
  void dispose() override {
    for (Ref<state::Cell>& cell : cells_) {
      if (cell) cell->remove_watch(token_);
      cell = Ref<state::Cell>();
    }
  }
  ui::Element build() override { return resolve(element().props(), values_); }

 private:
  std::array<Ref<state::Cell>, 9> cells_;
  std::array<Value, 9> values_;
  Value token_;
};
const ui::StateKind<MultiLineFrameState> kMultiLineFrame("multi-line-frame");

}  // namespace

ui::Element multi_line_frame(const Value& options) {
  const Value opts = options.is_map() ? options : Value::map({});
  const Value scope_key = opts.get("scope-key"_kw);
  // The binding must be alive while the element is constructed, since the element captures the
  // scope its subscriptions are opened under.
  async::Binding<Value> scope(
      state::connection::subscription_scope,
      scope_key.truthy() ? scope_key : Value::keyword("app.styles.visual-style/multi-line-frame"));
  return ui::Element(kMultiLineFrame, opts);
}

ui::Element context_panel(ui::Element child) { return context_panel(std::nullopt, std::move(child)); }

ui::Element context_panel(std::optional<Color> border_color, ui::Element child) {
  if (!is_fancy()) return ui::colored_box(qcolor(bg_primary()), std::move(child));
  const ui::Element frame =
      multi_line_frame(Value::map({{"child"_kw, child.value()},
                                   {"padding"_kw, ui::props::insets(ui::Insets::all(12))},
                                   {"scope-key"_kw, Value::keyword("app.styles.visual-style/context-panel")},
                                   {"border-color"_kw, color_int(border_color ? *border_color : frame_primary())}}));
  // This is space outside the frame, on top of the 12 inside it.
  return ui::padding(ui::Insets::all(12), frame);
}

}  // namespace zorva::app::styles::visual_style
