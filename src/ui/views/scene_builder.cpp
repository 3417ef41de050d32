/*
 * Runs the scene builder screen. A chain of nested watches gathers the catalog, the selection and
 * the working scene into one input struct, and a host makes a fresh controller from it at each
 * build. The controller derives conflicts, messages and buttons once, in its constructor. State
 * that must outlive a build, such as the confirm popup, the pending navigation and the last save
 * error, lives in shared cells, so methods change the cells and then ask for a redraw. Navigation
 * away from unsaved work passes through run_guarded; saves end in perform_save_action, directly or
 * by way of the popup.
 */
#include "ui/views/scene_builder.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/action/session.h"
#include "app/action/transactions_scene_builder.h"
#include "app/action/transactions_scene_draft.h"
#include "app/action/transactions_scene_names.h"
#include "app/action/transactions_scene_save.h"
#include "app/action/transactions_ui.h"
#include "app/data/action_result.h"
#include "app/data/data_structures/triggers.h"
#include "app/state/cell.h"
#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_scene_builder.h"
#include "app/state/queries_scene_lists.h"
#include "app/styles/themes.h"
#include "core/async_dynamic.h"
#include "core/async_future.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/watch.h"
#include "ui/views/scene_builder_internal.h"
#include "ui/views/scene_builder_main_content.h"
#include "ui/views/scene_builder_popup.h"
#include "ui/views/scene_builder_state.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace tx = app::state::transactions;
namespace queries = app::state::queries;
namespace triggers = data_structures::triggers;
namespace themes = app::styles::themes;
using options::elements;
using SaveOp = std::function<async::Task<Value>()>;
using Redraw = std::function<void()>;

// Counts the subscriptions made at each position of the chain. Nothing here resets it, so a reader
// has to compare two readings.
std::array<std::uint64_t, kChainLength> chain_subscriptions{};
std::uint64_t controller_builds = 0;

// Nil and the empty string both mean that there is no id; a value of any other type counts as an
// id.
bool present(const Value& id) { return !id.is_nil() && !(id.is_string() && id.as_string().empty()); }
// Compares the ids as text, so two ids of different types that print alike still match. Two nils
// do not match, which keeps a scene without an id from being taken for another one without an id.
bool same_scene_id(const Value& a, const Value& b) { return !a.is_nil() && !b.is_nil() && to_text(a) == to_text(b); }

Value set_of(const Value& coll) {
  SetBuilder out;
  for (const Value& v : elements(coll)) out.conj(v);
  return std::move(out).build();
}

// Gives the editor a scene in which the listed keys have usable values. A scene {name nil, active?
// false} comes out with the name "" and active? false: only nil is replaced, and keys outside the
// defaults, such as the override target, are carried over.
Value with_defaults(const Value& scene) {
  Value out = Value::map({{"scene/name"_kw, ""},
                          {"scene/active?"_kw, true},
                          {"scene/id"_kw, Value()},
                          {"scene/moods"_kw, Value::vector()},
                          {"scene/description"_kw, ""},
                          {"scene/triggers"_kw, Value::vector()},
                          {"scene/locations"_kw, Value::vector()}});
  if (!scene.is_map()) return out;
  // The working scene's view carries every key, nil where the scene has nothing: nil is no value.
  for (const MapEntry& e : scene.entries())
    if (!e.val.is_nil()) out = std::move(out).assoc(e.key, e.val);
  return out;
}

// The scene Harbor with the phrase lights out gives Harbor: "lights out".
std::string qualified_trigger_label(const Value& scene_name, const Value& phrase) {
  return to_text(scene_name) + ": \"" + to_text(phrase) + "\"";
}

// The labels of both sides of each conflict, current side first, repeated entries (equal label
// and identity) dropped.
Value conflict_trigger_labels(const std::vector<Value>& conflicts) {
  SetBuilder seen;
  VectorBuilder labels;
  // Builds the keys from the side's name, so "current" and "trigger-id" read :current-trigger-id,
  // and one function serves both halves of a conflict.
  auto add = [&](const Value& c, const char* side) {
    auto key = [&](const char* part) { return Value::keyword(std::string(side) + "-" + part); };
    const Value trigger = c.get(key("trigger-id"));
    const Value phrase = c.get(key("trigger-phrase"));
    const Value label(qualified_trigger_label(c.get(key("scene-name")), phrase));
    // The identity is the scene's id with the trigger's id, or with the tagged phrase when the
    // trigger has none. Two different triggers with the same label are therefore both listed.
    const Value identity =
        Value::vector({c.get(key("scene-id")), trigger.is_nil() ? Value::vector({"phrase"_kw, phrase}) : trigger});
    if (seen.conj_new(Value::vector({label, identity}))) labels.conj(label);
  };
  // If trigger A conflicts with B and also with C, the sides come as A, B, A, C and the labels as
  // A, B, C.
  for (const Value& c : conflicts) {
    add(c, "current");
    add(c, "conflicting");
  }
  return std::move(labels).build();
}

// One build of the controller: the derived values, and the operations over them. Internal to this
// file; every operation of a build shares it through a shared pointer.
struct Controller : std::enable_shared_from_this<Controller> {
  // The parameter `in` is moved from before derive() runs; derive() is a member function, so its
  // `in` is the filled member.
  Controller(SceneBuilderInputs in, Redraw redraw) : in(std::move(in)), redraw_fn(std::move(redraw)) { derive(); }

  SceneBuilderInputs in;
  Redraw redraw_fn;
  // Derived values, in the order they are made.
  bool mobile = false;
  Value tab;
  Value active_scene_options;
  // Nil when there are no custom scenes; switch_to_custom_empty then clears the working scene
  // instead of loading one.
  Value first_custom_scene_id;
  // Kept in the order of the options, because switch_to_presets falls back to the first.
  std::vector<Value> preset_ids;
  // Nil unless the selected id is among the options of the current tab; the editor, the
  // unsaved-changes test and the shown save error all depend on it.
  Value effective_selected_id;
  bool editor_enabled = false;
  Value ui_scene;
  bool duplicate_name = false;
  Value changed_trigger_ids = Value::set();
  // Conflicts of every severity, without repeats; the two label lists below are taken from it by
  // severity.
  std::vector<Value> conflicts;
  bool any_error_conflict = false;
  Value conflicting_triggers = Value::vector();
  Value validation_warnings = Value::vector();
  // Holds :moods, :locations, both or neither, as far as the messages are concerned.
  Value missing_fields = Value::set();
  Value base_validation_errors = Value::vector();
  // The footer's operations and descriptors (without :on-press).
  SaveOp primary_save, secondary_save;
  std::function<void()> third_action;
  Value primary_button, secondary_button, third_button;

  // The redraw function may be empty, as it is when scene_builder_values makes a controller only
  // to read its values.
  void redraw() const {
    if (redraw_fn) redraw_fn();
  }
  void derive();

  // --- navigation ---
  void select_tab(const Value& to);
  void set_content_tab(const Value& index) const;
  void select_scene(const Value& id);
  // With nothing selected there is nothing to lose, so the answer is false and navigation goes
  // ahead unasked.
  bool unsaved_changes() const {
    return present(effective_selected_id) && tx::is_scene_builder_has_unsaved_changes(tab, effective_selected_id);
  }
  void run_guarded(const Value& navigation) const;
  void switch_to_presets() const;
  void switch_to_custom_empty() const;
  void select_scene_direct(const Value& id) const;
  static void close_switch_confirm(const Redraw& redraw);
  void return_to_scene() const;
  void continue_after_confirm() const;

  // --- saves ---
  void run_save_action(const SaveOp& op);
  void on_validation_flash_end() const;

  Value values() const;
  // `callbacks`: the host's function values, which stay the same across builds and act on the
  // latest build's controller.
  Value main_content_props(const Value& callbacks);
  Value popup_props();
  Element build(const Value& callbacks);
  // The last failed save's reason while its scene is still the one selected, else nil.
  Value shown_save_error() const;
};

// Fills the derived fields in dependency order: tab, options, selection, working scene, conflicts,
// messages, buttons. Later steps read fields set by earlier ones, so a step cannot be moved up
// freely. It runs once per controller and appends to `conflicts` and `preset_ids` without clearing
// them.
void Controller::derive() {
  mobile = in.options.get("mobile?"_kw) == Value(true);
  tab = in.scene_builder_tab.is_nil() ? Value("presets"_kw) : in.scene_builder_tab;
  const bool custom = tab == "custom"_kw;
  active_scene_options = custom ? in.custom_options : in.preset_options;
  for (const Value& o : elements(in.custom_options)) {
    first_custom_scene_id = o.get("scene/id"_kw);
    break;
  }
  for (const Value& o : elements(in.preset_options)) preset_ids.push_back(o.get("scene/id"_kw));
  // An id that belongs to the other tab's list is ignored, which leaves the selection nil and the
  // editor disabled until the selected id and the tab agree.
  if (present(in.selected_scene_id)) {
    for (const Value& o : elements(active_scene_options))
      if (o.get("scene/id"_kw) == in.selected_scene_id) effective_selected_id = in.selected_scene_id;
  }
  editor_enabled = present(effective_selected_id);
  ui_scene = with_defaults(in.ui_scene);

  // Without a selection this whole block is skipped and the conflict and field results keep their
  // empty initial values, so the message and button code below can read them in either case.
  if (editor_enabled) {
    duplicate_name = tx::is_scene_builder_has_duplicate_name(tab, effective_selected_id, ui_scene.get("scene/name"_kw));
    // Placeholder triggers are left out of the conflict search, since two that have not been
    // filled in yet share the same phrase. They remain in ui_scene, so the editor still shows
    // them.
    VectorBuilder kept;
    for (const Value& t : elements(ui_scene.get("scene/triggers"_kw)))
      if (!is_trigger_placeholder(t)) kept.conj(t);
    const Value conflict_scene =
        ui_scene.assoc("scene/id"_kw, in.effective_scene_id).assoc("scene/triggers"_kw, std::move(kept).build());
    changed_trigger_ids =
        set_of(tx::scene_builder_changed_trigger_ids(tab, effective_selected_id, ui_scene.get("scene/triggers"_kw)));
    // Leaves out the edited scene itself and the scene it overrides. Their listed triggers would
    // otherwise be reported as conflicts with the very scene being edited.
    VectorBuilder others;
    const Value target = ui_scene.get("scene/override-target-id"_kw);
    for (const Value& s : elements(in.trigger_metadata)) {
      const Value id = s.get("scene/id"_kw);
      if (!same_scene_id(id, in.effective_scene_id) && !same_scene_id(id, target)) others.conj(s);
    }
    // One changed side is enough. If unchanged triggers A and B already clash, nothing is
    // reported; once B is edited, the pair is.
    auto involves_changed = [&](const Value& c) {
      return changed_trigger_ids.contains(c.get("current-trigger-id"_kw)) ||
             changed_trigger_ids.contains(c.get("conflicting-trigger-id"_kw));
    };
    SetBuilder seen;
    auto add = [&](const Value& c) {
      if (seen.conj_new(c)) conflicts.push_back(c);
    };
    // Searches the whole scene and filters afterwards, because a changed trigger can clash with an
    // unchanged one that a narrower search would not contain.
    const Value internal_conflicts = triggers::scene_trigger_internal_conflicts(conflict_scene);
    for (const Value& c : elements(internal_conflicts))
      if (involves_changed(c)) add(c);
    // Against other scenes only the changed triggers are passed in, so these results need no
    // filter of their own.
    VectorBuilder changed;
    for (const Value& t : elements(conflict_scene.get("scene/triggers"_kw)))
      if (changed_trigger_ids.contains(triggers::trigger_id(t))) changed.conj(t);
    const Value external_conflicts = triggers::scene_trigger_conflicts(
        conflict_scene.assoc("scene/triggers"_kw, std::move(changed).build()), std::move(others).build());
    for (const Value& c : elements(external_conflicts)) add(c);
    std::vector<Value> errors, warnings;
    for (const Value& c : conflicts) {
      // A conflict with any other severity stays in `conflicts` but reaches neither label list and
      // does not hold up a save.
      if (c.get("severity"_kw) == "error"_kw) errors.push_back(c);
      if (c.get("severity"_kw) == "warning"_kw) warnings.push_back(c);
    }
    any_error_conflict = !errors.empty();
    conflicting_triggers = conflict_trigger_labels(errors);
    validation_warnings = conflict_trigger_labels(warnings);
    missing_fields = set_of(tx::missing_required_scene_context_fields(Value::map(
        {{"moods"_kw, ui_scene.get("scene/moods"_kw)}, {"locations"_kw, ui_scene.get("scene/locations"_kw)}})));
  }
  VectorBuilder messages;
  // This test needs the explicit editor check because the default scene has a blank name. The
  // tests after it read fields that stay false or empty without a selection.
  if (editor_enabled && tx::is_blank_scene_name(ui_scene.get("scene/name"_kw)))
    messages.conj(tx::kBlankSceneNameMessage);
  if (duplicate_name) messages.conj("The scene name duplicates another scene.");
  if (missing_fields.contains("moods"_kw)) messages.conj("No moods are selected for this scene.");
  if (missing_fields.contains("locations"_kw)) messages.conj("No locations are selected for this scene.");
  base_validation_errors = std::move(messages).build();

  const Value loading = in.loading_action;
  auto button = [](const char* label, bool is_loading) {
    return Value::map({{"label"_kw, label}, {"loading?"_kw, is_loading}});
  };
  // Chooses the footer's three operations by tab. The lambdas capture nothing, so copies of them
  // may outlive this controller. The descriptors are kept apart from the operations, and
  // main_content_props adds the press handlers.
  if (custom) {
    primary_save = [] { return tx::save_scene_builder_custom(); };
    secondary_save = [] { return tx::save_scene_builder_as_new(); };
    third_action = [] { tx::delete_scene_builder_custom(); };
    primary_button = button("Save Scene", loading == "update-scene"_kw);
    secondary_button = button("Save As New", loading == "create-scene"_kw);
    third_button = button("Delete Scene", loading == "delete-scene"_kw)
                       .assoc("disabled?"_kw, !present(in.selected_scene_id))
                       .assoc("variant"_kw, "danger"_kw);
  } else {
    primary_save = [] { return tx::save_scene_builder_preset_override(); };
    secondary_save = [] { return tx::save_scene_builder_as_copy(); };
    third_action = [] { tx::reset_scene_builder_preset_to_default(); };
    // On the presets tab a running :create-scene marks both save buttons as loading, while
    // :update-scene marks only this one.
    primary_button = button("Save Scene", loading == "create-scene"_kw || loading == "update-scene"_kw);
    secondary_button = button("Save As Custom", loading == "create-scene"_kw);
    // Stays disabled until the working scene names an override target, that is, until there is
    // something to reset.
    third_button = button("Reset to Default", loading == "delete-scene"_kw)
                       .assoc("disabled?"_kw, !present(ui_scene.get("scene/override-target-id"_kw)))
                       .assoc("variant"_kw, "secondary"_kw);
  }
}

// --- navigation ------------------------------------------------------------------------------------

void Controller::run_guarded(const Value& navigation) const {
  // Clean state runs the navigation at once and leaves the cells alone.
  if (!unsaved_changes()) {
    invoke(navigation);
    return;
  }
  SceneBuilderCells& cells = scene_builder_cells();
  // Parks the navigation for the popup: continue_after_confirm runs it, return_to_scene drops it.
  // confirm_navigation makes popup_props offer the handlers that go on to the navigation instead
  // of those for a plain save.
  cells.pending_action = navigation;
  cells.confirm_navigation = true;
  cells.confirm_open = true;
  cells.confirm_busy = false;
  redraw();
}

void Controller::switch_to_presets() const {
  SceneBuilderCells& cells = scene_builder_cells();
  cells.content_tab = "moods-locations"_kw;
  tx::set_scene_builder_tab("presets"_kw);
  Value choice;
  // Returns to the preset remembered last if it is still listed, else to the first one. With
  // presets a, b, c, a remembered b gives b and a remembered x gives a; with no presets the choice
  // stays nil and the working scene is cleared.
  for (const Value& id : preset_ids)
    if (present(cells.last_selected_preset_scene_id) && id == cells.last_selected_preset_scene_id) choice = id;
  if (choice.is_nil() && !preset_ids.empty()) choice = preset_ids.front();
  cells.last_selected_preset_scene_id = choice;
  if (choice.is_nil()) {
    tx::clear_scene_builder_ui_scene();
  } else {
    tx::select_preset_scene(choice);
  }
  redraw();
}

void Controller::switch_to_custom_empty() const {
  SceneBuilderCells& cells = scene_builder_cells();
  cells.content_tab = "moods-locations"_kw;
  // Called from the presets tab, so the current selection is a preset; remembering it here lets
  // switch_to_presets come back to it.
  cells.last_selected_preset_scene_id = effective_selected_id;
  tx::set_scene_builder_tab("custom"_kw);
  if (first_custom_scene_id.is_nil()) {
    tx::clear_scene_builder_ui_scene();
  } else {
    tx::load_scene_builder_scene_from_catalog_id(first_custom_scene_id);
  }
  redraw();
}

void Controller::select_scene_direct(const Value& id) const {
  // Only a preset choice is remembered in the cells; a custom scene is loaded and leaves the
  // remembered preset as it was.
  if (tab == "custom"_kw) {
    tx::load_scene_builder_scene_from_catalog_id(id);
    return;
  }
  scene_builder_cells().last_selected_preset_scene_id = id;
  tx::select_preset_scene(id);
}

// Static and given the redraw function, so it needs no controller. It leaves pending_action alone:
// its callers decide whether to drop, take or ignore the parked navigation.
void Controller::close_switch_confirm(const Redraw& redraw) {
  SceneBuilderCells& cells = scene_builder_cells();
  cells.confirm_open = false;
  cells.confirm_busy = false;
  cells.confirm_navigation = false;
  if (redraw) redraw();
}

void Controller::return_to_scene() const {
  scene_builder_cells().pending_action = Value();
  close_switch_confirm(redraw_fn);
}

void Controller::continue_after_confirm() const {
  SceneBuilderCells& cells = scene_builder_cells();
  const Value pending = cells.pending_action;
  // The navigation is taken out of the cell before it runs, so it cannot run twice, and whatever
  // it parks itself is not wiped afterwards.
  cells.pending_action = Value();
  close_switch_confirm(redraw_fn);
  // Nothing may be parked, in which case closing the popup is all that happens.
  if (is_fn(pending)) invoke(pending);
}

// --- saves -------------------------------------------------------------------------------------------

async::Task<void> confirm_direct_save(std::shared_ptr<const Controller> c, SaveOp op) {
  // The coroutine owns its pointer to the controller, which keeps it alive through the wait even
  // if the host has built a new one meanwhile.
  const Value result = co_await popup_save(std::move(op), c->redraw_fn);
  // After a failure the popup stays open; popup_save has already made its buttons usable again.
  if (action_result::is_success(result)) Controller::close_switch_confirm(c->redraw_fn);
}

async::Task<void> save_and_switch(std::shared_ptr<const Controller> c, SaveOp op) {
  const Value result = co_await popup_save(std::move(op), c->redraw_fn);
  // The parked navigation runs only after a successful save, so a failed one leaves the user on
  // the scene with the edits still there and the navigation still parked.
  if (action_result::is_success(result)) c->continue_after_confirm();
}

void Controller::run_save_action(const SaveOp& op) {
  // Any message, error conflict or warning opens the popup instead of saving. The user can still
  // save from there, since the popup's handlers call the same operations without this check.
  if (!elements(base_validation_errors).empty() || any_error_conflict || !elements(validation_warnings).empty()) {
    SceneBuilderCells& cells = scene_builder_cells();
    // Clears any parked navigation and picks the plain-save form of the popup, so a successful
    // save closes it and goes nowhere.
    cells.pending_action = Value();
    cells.confirm_navigation = false;
    cells.confirm_open = true;
    cells.confirm_busy = false;
    redraw();
    return;
  }
  perform_save_action(op, redraw_fn);
}

void Controller::on_validation_flash_end() const {
  SceneBuilderCells& cells = scene_builder_cells();
  // Ends the flash but keeps its sequence number, so the next flash gets a number that was not
  // used before.
  cells.validation_flash = false;
  cells.validation_flash_fields = Value::set();
  redraw();
}

// --- what the build shows ------------------------------------------------------------------------------

Value Controller::values() const {
  // A plain snapshot of the derived values. It needs neither the cells nor a shared pointer to
  // this controller.
  return Value::map({{"mobile?"_kw, mobile},
                     {"active-scene-options"_kw, active_scene_options},
                     {"effective-selected-id"_kw, effective_selected_id},
                     {"editor-enabled?"_kw, editor_enabled},
                     {"ui-scene"_kw, ui_scene},
                     {"duplicate-name?"_kw, duplicate_name},
                     {"changed-trigger-ids"_kw, changed_trigger_ids},
                     {"conflicts"_kw, Value::vector(conflicts)},
                     {"conflicting-triggers"_kw, conflicting_triggers},
                     {"validation-warnings"_kw, validation_warnings},
                     {"missing-fields"_kw, missing_fields},
                     {"base-validation-errors"_kw, base_validation_errors},
                     {"save-scene-button"_kw, primary_button},
                     {"secondary-save-button"_kw, secondary_button},
                     {"reset-or-delete-button"_kw, third_button}});
}

Value Controller::main_content_props(const Value& callbacks) {
  const SceneBuilderCells& cells = scene_builder_cells();
  Value active_tab = cells.content_tab;
  // Only the shown tab is translated; the cell keeps :details, so the same cell serves both
  // layouts.
  if (mobile && active_tab == "details"_kw) active_tab = "description"_kw;
  const Value mobile_value(mobile);
  // Handlers are looked up in the host's map and not made here: new function values at each build
  // would make the properties differ every time.
  auto cb = [&callbacks](const char* name) { return callbacks.get(Value::keyword(name)); };
  return Value::map({{"scene-builder-tab"_kw, tab},
                     {"mobile?"_kw, mobile},
                     {"active-scene-options"_kw, active_scene_options},
                     {"effective-selected-id"_kw, effective_selected_id},
                     {"editor-enabled?"_kw, editor_enabled},
                     {"duplicate-name?"_kw, duplicate_name},
                     {"ui-scene"_kw, ui_scene},
                     {"loading-action"_kw, in.loading_action},
                     {"all-moods"_kw, in.all_moods},
                     {"all-locations"_kw, in.all_locations},
                     {"save-scene-button"_kw, primary_button.assoc("on-press"_kw, cb("save-scene"))},
                     {"secondary-save-button"_kw, secondary_button.assoc("on-press"_kw, cb("secondary-save"))},
                     {"reset-or-delete-button"_kw, third_button.assoc("on-press"_kw, cb("reset-or-delete"))},
                     {"content-tabs"_kw, content_tabs(mobile_value)},
                     {"active-content-tab"_kw, active_tab},
                     {"active-content-tab-index"_kw, content_tab_index(active_tab, mobile_value)},
                     {"set-content-tab!"_kw, cb("set-content-tab")},
                     {"select-tab!"_kw, cb("select-tab")},
                     {"select-scene!"_kw, cb("select-scene")},
                     {"on-create-new-scene"_kw, cb("create-new-scene")},
                     {"on-close"_kw, cb("close-scene-builder")},
                     {"validation-flash?"_kw, cells.validation_flash},
                     {"validation-flash-fields"_kw, cells.validation_flash_fields},
                     {"validation-flash-seq"_kw, cells.validation_flash_seq},
                     {"on-validation-flash-end!"_kw, cb("on-validation-flash-end")},
                     {"save-error"_kw, shown_save_error()}});
}

Value Controller::shown_save_error() const {
  const SceneBuilderCells& cells = scene_builder_cells();
  // Choosing another scene hides the message without erasing it, so it shows again when that scene
  // is selected once more, unless the cell has changed by then.
  return cells.save_error_scene_id == effective_selected_id ? cells.save_error : Value();
}

void Controller::select_tab(const Value& to) {
  if (to == tab) return;
  // The action may wait in the popup while newer controllers are built, so it holds the one it was
  // made from.
  auto self = shared_from_this();
  const bool custom = to == "custom"_kw;
  run_guarded(action_fn(custom ? "switch-to-custom-empty" : "switch-to-presets", [self, custom] {
    if (custom) {
      self->switch_to_custom_empty();
    } else {
      self->switch_to_presets();
    }
  }));
}

void Controller::set_content_tab(const Value& index) const {
  // The index is read against the tab list of this layout, since the mobile and the desktop lists
  // are looked up separately.
  scene_builder_cells().content_tab = content_tab_key(index, Value(mobile));
  redraw();
}

void Controller::select_scene(const Value& id) {
  // Choosing the scene already open does nothing, so it cannot bring up the unsaved-changes popup.
  if (!present(id) || id == effective_selected_id) return;
  auto self = shared_from_this();
  run_guarded(action_fn("select-scene-direct", [self, id] { self->select_scene_direct(id); }));
}

Value Controller::popup_props() {
  const SceneBuilderCells& cells = scene_builder_cells();
  Value props = Value::map({{"duplicate-name?"_kw, duplicate_name},
                            {"validation-errors"_kw, base_validation_errors},
                            {"conflicting-triggers"_kw, conflicting_triggers},
                            {"validation-warnings"_kw, validation_warnings},
                            {"save-error"_kw, shown_save_error()},
                            {"busy?"_kw, cells.confirm_busy}});
  // While a save runs the popup gets no handlers at all, so a second press cannot start another
  // save or leave in the middle of one.
  if (cells.confirm_busy) return props;
  std::shared_ptr<const Controller> self = shared_from_this();
  const Value back = action_fn("return-to-scene", [self] { self->return_to_scene(); });
  // The popup has two forms. With navigation parked, saving or discarding goes on to it; without
  // it, the popup stands between the user and a save with open messages.
  if (cells.confirm_navigation) {
    const bool custom = tab == "custom"_kw;
    return std::move(props)
        .assoc("on-save-changes"_kw,
               action_fn("save-changes-and-switch",
                         [self, custom] {
                           save_and_switch(self, custom
                                                     ? SaveOp([] { return tx::save_scene_builder_custom(); })
                                                     : SaveOp([] { return tx::save_scene_builder_preset_override(); }));
                         }))
        .assoc("on-save-as-custom"_kw,
               action_fn("save-as-custom-and-switch",
                         [self, custom] {
                           // The new scene is not to be selected, because the parked navigation
                           // decides what is opened next.
                           const Value keep = Value::map({{"select-created-scene?"_kw, false}});
                           save_and_switch(self, custom
                                                     ? SaveOp([keep] { return tx::save_scene_builder_as_new(keep); })
                                                     : SaveOp([keep] { return tx::save_scene_builder_as_copy(keep); }));
                         }))
        .assoc("on-dont-save"_kw, action_fn("discard-changes-and-switch", [self] { self->continue_after_confirm(); }))
        .assoc("on-return-to-scene"_kw, back);
  }
  // Copied into the handlers, so each holds the operation itself. For a plain save, "don't save"
  // and "return" share one handler: both just close the popup.
  const SaveOp primary = primary_save, secondary = secondary_save;
  return std::move(props)
      .assoc("on-save-changes"_kw,
             action_fn("confirm-primary-save", [self, primary] { confirm_direct_save(self, primary); }))
      .assoc("on-save-as-custom"_kw,
             action_fn("confirm-secondary-save", [self, secondary] { confirm_direct_save(self, secondary); }))
      .assoc("on-dont-save"_kw, back)
      .assoc("on-return-to-scene"_kw, back);
}

Element Controller::build(const Value& callbacks) {
  // Counted here and not in the constructor, so scene_builder_values, which only derives, does not
  // add to it.
  ++controller_builds;
  std::vector<Element> layers{positioned_fill(scene_builder_main_content(main_content_props(callbacks)))};
  // The popup is a second layer over the content, and its properties are made only while it is
  // open.
  if (scene_builder_cells().confirm_open) layers.push_back(positioned_fill(save_preset_changes_popup(popup_props())));
  // Escape closes the builder as its close button does (the popup, when open, takes it first).
  return escape_scope(callbacks.get("close-scene-builder"_kw),
                      colored_box(app::styles::qcolor(themes::bg_primary),
                                  stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}))));
}

// --- the chain ------------------------------------------------------------------------------------------

// The controller's host. Its build makes the controller of that build; the function values it
// hands the panes are made once and act on the latest controller, so a rebuild that changes
// nothing else leaves the panes' elements equal (nothing laid out or painted again). Its redraw
// does nothing once the node is gone (a save may settle after the screen has closed).
class ControllerHost final : public State {
 public:
  void init() override {
    alive_ = std::make_shared<bool>(true);
    // Running saves hold copies of redraw_ and may outlast the host. The weak pointer is checked
    // before `this` is touched, so a late call finds the flag false or gone and stops there.
    std::weak_ptr<bool> alive = alive_;
    redraw_ = [alive, this] {
      if (auto a = alive.lock(); a && *a) rebuild();
    };
    // The handlers capture the holder and not a controller: each call reads whichever controller
    // is in it, and does nothing once dispose has emptied it.
    auto current = current_;
    // Pairs a keyword with a function of the same name. A call without arguments passes nil on,
    // which select_scene, for one, ignores.
    auto on = [current](const char* name, std::function<void(Controller&, const Value&)> act) {
      return std::pair<Value, Value>(Value::keyword(name), make_fn(name, [current, act](std::span<const Value> a) {
                                       if (*current) act(**current, a.empty() ? Value() : a[0]);
                                       return Value();
                                     }));
    };
    callbacks_ =
        Value::map({on("select-tab", [](Controller& c, const Value& v) { c.select_tab(v); }),
                    on("set-content-tab", [](Controller& c, const Value& v) { c.set_content_tab(v); }),
                    on("select-scene", [](Controller& c, const Value& v) { c.select_scene(v); }),
                    on("create-new-scene",
                       [](Controller& c, const Value&) {
                         // Goes through the guard like a tab or scene change, since creating a
                         // scene would also replace the one being edited.
                         c.run_guarded(action_fn("create-new-scene-direct", [] { tx::create_scene_builder_custom(); }));
                       }),
                    on("close-scene-builder",
                       [](Controller& c, const Value&) {
                         c.run_guarded(action_fn("close-scene-builder-direct", [] { tx::close_fullscreen_view(); }));
                       }),
                    on("on-validation-flash-end", [](Controller& c, const Value&) { c.on_validation_flash_end(); }),
                    on("save-scene", [](Controller& c, const Value&) { c.run_save_action(c.primary_save); }),
                    on("secondary-save", [](Controller& c, const Value&) { c.run_save_action(c.secondary_save); }),
                    on("reset-or-delete", [](Controller& c, const Value&) {
                      // Runs directly, without the unsaved-changes guard or the validation check.
                      if (c.third_action) c.third_action();
                    })});
  }
  void dispose() override {
    *alive_ = false;
    current_->reset();
  }
  Element build() override {
    const SceneBuilderInputs* in = unbox<SceneBuilderInputs>(element().prop("inputs"_kw));
    // Without boxed inputs nothing is derived, and the controller of the previous build stays
    // current.
    if (in == nullptr) return Element();
    *current_ = std::make_shared<Controller>(*in, redraw_);
    // The holder is filled before the elements are made, so a handler called from them finds the
    // controller of this build.
    return (*current_)->build(callbacks_);
  }

 private:
  std::shared_ptr<bool> alive_;
  Redraw redraw_;
  // A pointer to a pointer: the outer one is shared with the handlers and never changes, the inner
  // one is swapped at every build.
  std::shared_ptr<std::shared_ptr<Controller>> current_ = std::make_shared<std::shared_ptr<Controller>>();
  Value callbacks_;
};
const StateKind<ControllerHost> kControllerHost("scene-builder-controller");

// The case numbers are the positions at which link stores the values, so a new query means
// changing the switch, the chain length and the indexes in link together. Only case 3 uses
// `input`.
Ref<app::state::Cell> subscribe_link(int k, const Value& input) {
  ++chain_subscriptions[static_cast<std::size_t>(k)];
  switch (k) {
    case 0:
      return queries::subscribe_to_ui_value("ui/scene-builder-tab"_kw, "presets"_kw);
    case 1:
      return queries::subscribe_to_ui_value("ui/current-user-id"_kw, Value());
    case 2:
      return queries::subscribe_to_catalog_scene_options_by_creator(Value::vector());
    case 3:
      return queries::subscribe_to_custom_scene_options_by_creator(input, Value::vector());
    case 4:
      return queries::subscribe_to_scene_builder_ui_scene();
    case 5:
      return queries::subscribe_to_scene_builder_selected_scene_id();
    case 6:
      return queries::subscribe_to_scene_builder_effective_scene_id();
    case 7:
      return queries::subscribe_to_active_scene_trigger_metadata();
    case 8:
      return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value());
    case 9:
      return queries::subscribe_to_catalog_moods(Value::vector());
    default:
      return queries::subscribe_to_catalog_locations(Value::vector());
  }
}

// View `k` of the chain, given the argument map and the values of the views outside it.
Element link(int k, Value options, std::vector<Value> outer) {
  // At position 3 `outer` holds the tab, the user id and the preset options. Passing the user id
  // as the watch's argument makes the custom options follow the user; the other positions pass a
  // constant nil.
  const Value input = k == 3 ? outer[1] : Value();
  return watch(
      input, [k](const Value& args) { return subscribe_link(k, args); },
      [k, options, outer](RenderNode&, const Value& value) {
        // Works on a copy, so when this watch delivers again the new value takes the same position
        // and is not added after the old one.
        std::vector<Value> values = outer;
        values.push_back(value);
        if (k + 1 < kChainLength) return link(k + 1, options, std::move(values));
        // Filled by position, so the order must match the struct's fields. values[1], the user id,
        // is left out because it served only as the argument of position 3.
        SceneBuilderInputs in{values[0], values[2], values[3], values[4],  values[5], values[6],
                              values[7], values[8], values[9], values[10], options};
        return Element(kControllerHost, Value::map({{"inputs"_kw, box(std::move(in))}}));
      });
}

}  // namespace

Element scene_builder(const Value& options) {
  // The binding is in force while the first link is made and ends with this call.
  async::Binding<Value> scope(app::state::connection::subscription_scope, "ui.views.scene-builder/scene-builder"_kw);
  return link(0, options, {}).with_key("ui.views.scene-builder/scene-builder"_kw);
}

void flash_validation(const Value& result, const std::function<void()>& redraw) {
  SceneBuilderCells& cells = scene_builder_cells();
  // Holds the fields the failed result names as missing.
  cells.validation_flash_fields = set_of(get_in(result, {"error"_kw, "details"_kw, "missing-fields"_kw}));
  cells.validation_flash = true;
  // The flag alone cannot tell a second flash from one still running; the changed number makes the
  // properties differ even when the fields are the same.
  cells.validation_flash_seq += 1;
  if (redraw) redraw();
}

async::Task<Value> perform_save_action(std::function<async::Task<Value>()> save, std::function<void()> redraw) {
  SceneBuilderCells& cells = scene_builder_cells();
  // Read before the save starts, so an error is tied to the scene that was being saved even if the
  // selection changes during the wait.
  const Value scene_id = app::state::queries::get_scene_builder_selected_scene_id();
  // Removes the message of an earlier save, and redraws only if there was one.
  if (!cells.save_error.is_nil()) {
    cells.save_error = Value();
    if (redraw) redraw();
  }
  // Captures by reference, which holds across the wait because the locals and the by-value
  // parameters live in the coroutine's frame.
  auto say = [&cells, &scene_id, &redraw](Value message) {
    cells.save_error = std::move(message);
    cells.save_error_scene_id = scene_id;
    if (redraw) redraw();
  };
  Value result;
  try {
    result = co_await save();
  } catch (...) {
    // A thrown failure has no result to describe, so the general message is shown; the exception
    // then goes on to the awaiting caller.
    say(Value(std::string(app::action::session::kFailedMessage)));
    throw;
  }
  // A definition rejected as invalid flashes the fields it names instead of setting a save error;
  // any other failure is turned into a message.
  if (get_in(result, {"error"_kw, "code"_kw}) == "invalid-scene-definition"_kw) {
    flash_validation(result, redraw);
  } else if (!action_result::is_success(result)) {
    say(app::action::session::failure_message(result));
  }
  co_return result;
}

async::Task<Value> popup_save(std::function<async::Task<Value>()> save, std::function<void()> redraw) {
  SceneBuilderCells& cells = scene_builder_cells();
  auto draw = [&redraw] {
    if (redraw) redraw();
  };
  // Set and drawn before the save starts, so the popup has already lost its handlers when the wait
  // begins.
  cells.confirm_busy = true;
  draw();
  Value result;
  try {
    result = co_await perform_save_action(std::move(save), redraw);
  } catch (...) {
    // Makes the popup usable again even when the save throws; otherwise it would stay busy with no
    // way out.
    cells.confirm_busy = false;
    draw();
    throw;
  }
  // On success the busy flag is left set: both callers then close the popup, which clears it, so
  // its buttons do not come back for a moment in between.
  if (!action_result::is_success(result)) {
    cells.confirm_busy = false;
    draw();
  }
  co_return result;
}

// The controller here is a temporary not owned by a shared pointer, which works because values()
// never calls shared_from_this().
Value scene_builder_values(const SceneBuilderInputs& inputs) { return Controller(inputs, Redraw()).values(); }

// Accepts a trigger map or a bare phrase. In a map the namespaced key wins whenever it is present,
// even with a nil value, and :phrase is read only when that key is missing.
bool is_trigger_placeholder(const Value& trigger) {
  Value phrase = trigger;
  if (trigger.is_map())
    phrase =
        trigger.contains("scene-trigger/phrase"_kw) ? trigger.get("scene-trigger/phrase"_kw) : trigger.get("phrase"_kw);
  const std::optional<std::string> normalized = triggers::normalize_trigger_text(phrase);
  // Compared after normalising; a phrase that normalises to nothing is not a placeholder.
  return normalized && *normalized == "new trigger";
}

const std::array<std::uint64_t, kChainLength>& scene_builder_chain_subscriptions() { return chain_subscriptions; }
std::uint64_t scene_builder_controller_builds() { return controller_builds; }

}  // namespace zorva::ui::views::scene_builder
