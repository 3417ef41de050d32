// The prompt that offers the backend's proposed context changes (a mood, a location and/or a
// scene) to someone who controls the session: one row per proposed value, each a toggle of
// whether Submit accepts it, then Reject (the whole batch) and Submit (the chosen kinds). And the
// scrim laid under it. Loop thread only.
//
// Invariants:
// (1) The selection belongs to one batch: it survives rebuilds, busy periods and the prompt
//     leaving and coming back for the same :pending-id; a new :pending-id starts it over with
//     every proposed kind selected; a build without a batch clears it.
// (2) The selection changes only during a build (for the batch) and by a toggle, which rebuilds
//     the prompt's content at once.
// (3) Any loading action disables every control, whichever screen set it; only the accept and
//     reject actions show Submit or Reject busy.
#pragma once

#include "core/value.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::prompted_changes {

inline constexpr const char* kTitle = "Suggested changes";
inline constexpr const char* kInstruction = "Select the values to apply, then submit or reject the batch.";
inline constexpr double kPanelMaxWidth = 560;
inline constexpr double kPanelPadding = 24;

// Fills the area it is given: the animated border in the frame colour over all of it, and the
// panel centred, at most 560 wide, as high as its content up to the area (then it scrolls).
// Watches, in order: the actionable pending batch, the loading action, the visual style.
// `authority` is read for :can-control? only.
Element prompted_changes_prompt(const Value& authority);
// A box of 0x66000000 filling its enclosing stack; it takes the pointer input that falls on it.
Element prompted_changes_scrim();

// [{:type :mood|:location|:scene :type-label :value-label} ...] for the proposed kinds, always
// mood, location, scene; empty for nil.
Value pending_rows(const Value& batch);
// The set of the kinds whose key holds a value in the batch.
Value default_selected_types(const Value& batch);
// Brings the selection in line with the batch (see (1)); returns nil.
Value ensure_selection_state(const Value& batch);
// Adds the kind to the selection when missing, removes it when present, then rebuilds.
void toggle_selected_type(const RebuildFn& rebuild, const Value& kind);

// The selection cells, kept for the run.
struct Selection {
  Value selected_types = Value::set({});
  Value pending_id;
};
Selection& selection();

// What the content shows for the watched values and the selection:
// {:rows [{:type :type-label :value-label :selected?} ...] :enabled? :submit-enabled?
//  :submit-busy? :reject-busy?}.
Value prompt_state(const Value& batch, const Value& loading_action, const Value& authority,
                   const Value& selected_types);

// One row: the kind's label above a pill showing the value; primary when :selected?, secondary
// otherwise; disabled unless :enabled? is exactly true; busy when :loading?; a press calls
// :on-toggle.
Element pending_change_row(const Value& props);

}  // namespace zorva::ui::features::prompted_changes
