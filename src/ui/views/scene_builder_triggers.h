// The trigger phrase editor of the scene builder: the scene's triggers as a wrapping row of pills
// with an add control, and, while one trigger is being edited, its phrase field and the Mood and
// Location choosers, which offer only the working scene's own moods and locations. Every change
// is written into the working scene at once (set_scene_builder_triggers); nothing is buffered.
// Loop thread only.
//
// Its state is four module cells for the run (trigger_entry()); the editor element itself keeps
// nothing. Each build derives its values from the cells and the triggers it is given, and its
// handlers work on those values; a handler that changes the cells does so inside the editor's
// rebuild request.
//
// Invariants:
// (1) A build for a scene id other than the cells' resets them (closed, draft "", no editing
//     trigger) before anything is drawn.
// (2) Every phrase the editor writes is trimmed; a blank phrase removes its trigger instead.
// (3) The editing trigger outlives its removal from the list: the next write puts it back under
//     the same id.
#pragma once

#include <functional>
#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

inline constexpr const char* kPlaceholderTrigger = "New Trigger";
inline constexpr double kTriggerOptionWidth = 200;
inline constexpr double kTriggerOptionHeight = 48;

// The editor's module cells. They outlive the screen and are never reset when it closes.
struct TriggerEntryCells {
  Value draft = Value("");  // the entry text as typed
  bool open = false;        // the entry section is shown
  Value editing_trigger;    // the trigger map the entry edits, or nil
  Value scene_id;           // the scene id the three others belong to
};
TriggerEntryCells& trigger_entry();

// :scene-trigger/id, else :id; nil for anything else.
Value trigger_id(const Value& trigger);
// A map's :scene-trigger/phrase, else :phrase; another value's text form; "" for nil.
std::string trigger_phrase(const Value& trigger);

// The values one build of the editor works on, and the operations its controls call.
class TriggerEditorBuild {
 public:
  // `triggers` (nil counts as empty); `rebuild` asks for the editor's next build.
  TriggerEditorBuild(const Value& triggers, std::function<void()> rebuild);

  const Value& trigger_list() const { return triggers_; }
  // The listed trigger with the held editing trigger's id, else the held trigger itself.
  const Value& editing_trigger() const { return editing_; }
  const std::string& draft() const { return draft_; }
  const Value& mood() const { return mood_; }
  const Value& location() const { return location_; }

  // Closes the entry when `trigger` is the one edited; otherwise opens it on `trigger` with its
  // phrase as the draft.
  void begin_edit(const Value& trigger) const;
  // The desktop add: appends a "New Trigger" with a new id and opens the entry on it.
  void add_placeholder_trigger() const;
  // The narrow layout's add: a blank text adds nothing; else the trimmed text becomes a trigger.
  void add_trigger_from_text(const Value& text) const;
  // Writes the edited trigger (phrase trimmed; mood and location only when given) and holds it.
  void sync_trigger(const Value& phrase, const Value& mood, const Value& location) const;
  // Removes every entry equal to `trigger`; the cells stay as they are.
  void remove_trigger(const Value& trigger) const;
  // Typing in the entry: keeps the text as typed, writes it trimmed.
  void entry_changed(const Value& text) const;
  // Enter in the entry: closes it; the draft is kept.
  void entry_submitted() const;
  // The narrow layout's entry sheet confirmed: writes the text (trimmed; empty removes the edited
  // trigger) and keeps it, trimmed, as the draft; the entry stays open.
  void entry_confirmed(const Value& text) const;
  // A Mood or Location tile: the value, or nil when the chosen one was pressed again.
  void mood_selected(const Value& mood) const;
  void location_selected(const Value& location) const;

  // The pill of `trigger`: primary when it is the one edited; a press begins its edit, the close
  // mark removes it.
  Element trigger_pill(const Value& trigger) const;

 private:
  void request(const std::function<void(TriggerEntryCells&)>& change) const;
  void open_trigger_entry(const Value& trigger, const Value& text) const;

  Value triggers_;
  Value editing_;
  std::string draft_;
  Value mood_, location_;
  std::function<void()> rebuild_;
};

// {:title :options :selected :on-select}: the title, then a 200 × 48 tile per option; a press
// calls :on-select with the option, or nil when it is the selected one. :selected may be a
// context-value map (its :context-value/value, else :value).
Element trigger_context_options(const Value& props);
// The same inside a vertical scroll view.
Element scrollable_trigger_context_options(const Value& props);

// The editor for the scene `selected_scene_id` (nil: none selected) showing `triggers`, with the
// scene's moods and locations as the choices.
Element editable_trigger_field_with_context(const Value& selected_scene_id, const Value& triggers,
                                            const Value& scene_moods, const Value& scene_locations, bool mobile);

}  // namespace zorva::ui::views::scene_builder
