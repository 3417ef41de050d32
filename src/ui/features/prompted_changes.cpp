/*
 * Builds the prompt from three watched values and a selection kept outside the element tree.
 * prompted_changes_prompt hands the watched values to a stateful builder; its content first brings
 * the selection in line with the batch, then lets prompt_state derive rows and flags from both. A
 * row press goes through toggle_selected_type, which replaces the selected set and rebuilds the
 * content, while Reject and Submit start transactions and leave the selection alone. The selection
 * is a plain static that nothing subscribes to, so a change to it shows only once something
 * rebuilds the content.
 */
#include "ui/features/prompted_changes.h"

#include <utility>
#include <vector>

#include "app/action/transactions_context.h"
#include "app/state/queries.h"
#include "app/state/queries_pending_context.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/components/general_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/watch.h"
#include "ui/widgets/prompted_changes_border_overlay.h"

namespace zorva::ui::features::prompted_changes {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace visual_style = app::styles::visual_style;
namespace general = components::general;

namespace {

constexpr double kRowGap = 12;
constexpr double kLabelGap = 6;
constexpr double kButtonGap = 12;

struct Kind {
  const char* key;
  const char* label;
};
// The order of this table is the order of the rows. `key` is both the key looked up in the batch
// and the row's :type, so the selection and the rows compare equal only while both are built from
// it.
constexpr Kind kKinds[] = {{"mood", "Mood"}, {"location", "Location"}, {"scene", "Scene"}};

Value text_style(app::styles::Color color, double size, int weight) {
  return Value::map({{"style"_kw, Value::map({{"color"_kw, color_int(color)},
                                              {"size"_kw, size},
                                              {"weight"_kw, static_cast<std::int64_t>(weight)}})}});
}

// Copies every kind but `kind`, then appends it when `in` is true, so adding a kind that is
// already there cannot double it. From mood and scene, taking out mood leaves scene; the set
// passed in is not changed.
Value with_kind(const Value& set, const Value& kind, bool in) {
  std::vector<Value> out;
  for (const Value& k : set.items())
    if (k != kind) out.push_back(k);
  if (in) out.push_back(kind);
  return Value::set(std::move(out));
}

Element content(const Value& authority, const Value& batch, const Value& loading_action, const Value& style,
                const RebuildFn& rebuild) {
  // The colour getters used below take no style argument, so the style has to be set before the
  // first of them is called.
  visual_style::sync(style);
  // Must come before prompt_state reads the selection; otherwise the first build for a new batch
  // would show the kinds chosen for the previous one.
  ensure_selection_state(batch);
  const QColor frame_color = QColor::fromRgba(visual_style::frame_primary().argb);
  const Value state = prompt_state(batch, loading_action, authority, selection().selected_types);
  const bool enabled = state.get("enabled?"_kw).truthy();

  std::vector<Element> children{text(kTitle, text_style(visual_style::text_primary(), 24, 700)),
                                sized_box(std::nullopt, 8),
                                text(kInstruction, text_style(visual_style::text_secondary(), 13, 400))};
  for (const Value& row : state.get("rows"_kw).items()) {
    const Value kind = row.get("type"_kw);
    // Captures by value, because the press comes after this function has returned and `row` is
    // gone.
    const Value on_toggle = make_fn("prompted-change-toggle", [rebuild, kind](std::span<const Value>) {
      toggle_selected_type(rebuild, kind);
      return Value();
    });
    children.push_back(sized_box(std::nullopt, kRowGap));
    // A row is never marked busy: a running action only disables it, and the busy look is left to
    // Submit and Reject.
    children.push_back(pending_change_row(Value::map({{"value-label"_kw, row.get("value-label"_kw)},
                                                      {"type-label"_kw, row.get("type-label"_kw)},
                                                      {"selected?"_kw, row.get("selected?"_kw)},
                                                      {"enabled?"_kw, enabled},
                                                      {"loading?"_kw, false},
                                                      {"on-toggle"_kw, on_toggle}})));
  }
  // The transaction's result is dropped. The button turns busy when the watched loading action
  // becomes the matching keyword, not because of anything done here.
  const Value reject = make_fn("prompted-changes-reject", [](std::span<const Value>) {
    (void)tx::submit_reject_pending_context_changes();
    return Value();
  });
  const Value submit = make_fn("prompted-changes-submit", [](std::span<const Value>) {
    // The set as it is at the press, whatever was built.
    const auto kinds = selection().selected_types.items();
    (void)tx::submit_accept_pending_context_changes(Value::vector(std::vector<Value>(kinds.begin(), kinds.end())));
    return Value();
  });
  // Reject depends on :enabled? alone, so a batch can still be turned down with no kind selected,
  // whereas Submit also needs at least one.
  children.push_back(sized_box(std::nullopt, 20));
  children.push_back(
      row({expanded(general::pill_button(Value::map({{"label"_kw, "Reject"},
                                                     {"variant"_kw, "secondary"_kw},
                                                     {"loading?"_kw, state.get("reject-busy?"_kw)},
                                                     {"disabled?"_kw, !enabled},
                                                     {"on-press"_kw, reject}}))),
           sized_box(kButtonGap, std::nullopt),
           expanded(general::pill_button(Value::map({{"label"_kw, "Submit"},
                                                     {"variant"_kw, "primary"_kw},
                                                     {"loading?"_kw, state.get("submit-busy?"_kw)},
                                                     {"disabled?"_kw, !state.get("submit-enabled?"_kw).truthy()},
                                                     {"on-press"_kw, submit}})))}));

  Element column_view = scroll_view(
      Value::map({{"shrink-wrap"_kw, true}}),
      column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}})));
  Element panel =
      visual_style::multi_line_frame(Value::map({{"child"_kw, column_view.value()},
                                                 {"padding"_kw, props::insets(Insets::all(kPanelPadding))},
                                                 {"fill"_kw, "slate"_kw},
                                                 {"scope-key"_kw, "ui.features.prompted-changes/prompt-frame"_kw},
                                                 {"border-color"_kw, color_int(visual_style::frame_primary())}}));
  // The border comes first in the stack and so lies beneath the panel. The infinite maximum height
  // leaves the area itself as the only limit on how tall the panel grows.
  return stack({positioned_fill(widgets::PromptedChangesBorderOverlay{.color = frame_color}),
                center(constrained_box(Constraints{0, kPanelMaxWidth, 0, kInfinity}, std::move(panel)))},
               Value::map({{"fit"_kw, "expand"_kw}}));
}

}  // namespace

// Returns a reference to one function-local static, so ensure_selection_state and
// toggle_selected_type write the very cells that content and the submit callback read.
Selection& selection() {
  static Selection cells;
  return cells;
}

// Walks kKinds instead of the batch, which fixes the order and ignores other keys: a batch holding
// :pending-id, :scene and :mood gives the mood row, then the scene row. A value that is not truthy
// gives no row, and a batch that is not a map gives an empty vector.
Value pending_rows(const Value& batch) {
  std::vector<Value> rows;
  if (!batch.is_map()) return Value::vector({});
  for (const Kind& k : kKinds) {
    const Value field = batch.get(Value::keyword(k.key));
    if (!field.truthy()) continue;
    rows.push_back(Value::map({{"type"_kw, Value::keyword(k.key)},
                               {"type-label"_kw, k.label},
                               {"value-label"_kw, queries::pending_context_label(field)}}));
  }
  return Value::vector(std::move(rows));
}

// Uses the same truthy test as pending_rows, so the starting selection matches the rows shown. If
// the two tests differed, Submit could send a kind that has no row to deselect it.
Value default_selected_types(const Value& batch) {
  std::vector<Value> kinds;
  if (batch.is_map())
    for (const Kind& k : kKinds)
      if (batch.get(Value::keyword(k.key)).truthy()) kinds.push_back(Value::keyword(k.key));
  return Value::set(std::move(kinds));
}

Value ensure_selection_state(const Value& batch) {
  Selection& s = selection();
  // The id is forgotten along with the set, so a batch that returns after a build with nil starts
  // with all its kinds selected, even under the same id.
  if (batch.is_nil()) {
    s.pending_id = Value();
    s.selected_types = Value::set({});
    return Value();
  }
  const Value id = batch.is_map() ? batch.get("pending-id"_kw) : Value();
  // Say id 7 proposes mood and scene and mood is toggled off: later builds with id 7 keep just
  // scene, and id 8 starts from its own defaults. A batch without a truthy id leaves both cells as
  // they were.
  if (id.truthy() && id != s.pending_id) {
    s.pending_id = id;
    s.selected_types = default_selected_types(batch);
  }
  return Value();
}

// The new set is stored before the rebuild, so the build it triggers already sees it. With an
// empty `rebuild` the selection still changes, but nothing is redrawn from here.
void toggle_selected_type(const RebuildFn& rebuild, const Value& kind) {
  Value& set = selection().selected_types;
  set = with_kind(set, kind, !set.contains(kind));
  if (rebuild) rebuild();
}

Value prompt_state(const Value& batch, const Value& loading_action, const Value& authority,
                   const Value& selected_types) {
  // :can-control? must be exactly true, so a missing key or another truthy value keeps the
  // controls disabled.
  const bool enabled = authority.is_map() && authority.get("can-control?"_kw) == Value(true) && loading_action.is_nil();
  std::vector<Value> rows;
  for (const Value& row : pending_rows(batch).items())
    rows.push_back(row.assoc("selected?"_kw, selected_types.is_set() && selected_types.contains(row.get("type"_kw))));
  const bool any_selected = selected_types.is_set() && !selected_types.items().empty();
  // With the accept action running and mood selected, :enabled? and :submit-enabled? are false,
  // :submit-busy? is true and :reject-busy? is false. Any other loading action disables just the
  // same, with neither busy flag set.
  return Value::map({{"rows"_kw, Value::vector(std::move(rows))},
                     {"enabled?"_kw, enabled},
                     {"submit-enabled?"_kw, enabled && any_selected},
                     {"submit-busy?"_kw, loading_action == "accept-pending-context-changes"_kw},
                     {"reject-busy?"_kw, loading_action == "reject-pending-context-changes"_kw}});
}

Element pending_change_row(const Value& props) {
  // Props that are not a map become an empty one, which yields a disabled row because :enabled? is
  // then not true.
  const Value p = props.is_map() ? props : Value::map({});
  const Value on_toggle = p.get("on-toggle"_kw);
  const Value press =
      make_fn("pending-change-press", [on_toggle](std::span<const Value>) { return invoke(on_toggle, {}); });
  return column(
      {text(options::label_text(p.get("type-label"_kw)), text_style(visual_style::text_secondary(), 12, 600)),
       sized_box(std::nullopt, kLabelGap),
       general::pill_button(Value::map({{"label"_kw, p.get("value-label"_kw)},
                                        {"loading?"_kw, p.get("loading?"_kw)},
                                        {"disabled?"_kw, p.get("enabled?"_kw) != Value(true)},
                                        {"variant"_kw, p.get("selected?"_kw).truthy() ? "primary"_kw : "secondary"_kw},
                                        {"on-press"_kw, press}}))},
      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

Element prompted_changes_prompt(const Value& authority) {
  // The position in this list is the index into `values` below, so reordering one means reordering
  // the other.
  return watch_levels(
      {[] { return queries::subscribe_to_actionable_pending_context_changes(); },
       [] { return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value()); },
       [] {
         return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw, "prompted-changes-visual-style"_kw);
       }},
      [authority](RenderNode&, const std::vector<Value>& values) {
        const Value batch = values[0];
        const Value loading_action = values[1];
        const Value style = values[2];
        // The inner builder gives toggles a rebuild of their own that reuses the captured values,
        // without a change in any watched value.
        return stateful_builder([authority, batch, loading_action, style](RenderNode&, const RebuildFn& rebuild) {
          return content(authority, batch, loading_action, style, rebuild);
        });
      });
}

Element prompted_changes_scrim() {
  // A tap region without a callback: presses that fall on the scrim reach nothing beneath it.
  return positioned_fill(tap_region(Value(), colored_box(QColor::fromRgba(0x66000000))));
}

}  // namespace zorva::ui::features::prompted_changes
