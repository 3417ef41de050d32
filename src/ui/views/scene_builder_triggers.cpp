/*
 * Edits a scene's trigger phrases, shown as pills with an optional entry and choosers for mood and
 * location below. What is being edited lives in one shared set of cells. Each build of the editor
 * node takes a snapshot of the trigger list and those cells, and the handlers it creates carry
 * copies of that snapshot. A handler works out a new list from its snapshot, hands it to the scene
 * draft's transaction and updates the cells. Where it then asks for a rebuild, that comes last,
 * since the next snapshot is read from the cells.
 */
#include "ui/views/scene_builder_triggers.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/action/transactions_scene_draft.h"
#include "app/data/util/uuid.h"
#include "app/styles/themes.h"
#include "core/text.h"
#include "ui/components/text_entry.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/imaged_toggle_button.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/views/scene_builder_internal.h"
#include "ui/views/scene_builder_popup.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace themes = app::styles::themes;
namespace tx = app::state::transactions;
namespace composites = ui::composites::general;
using app::styles::color_int;
using app::styles::qcolor;
using internal::style;
using internal::vgap;
using options::elements;

// Nil becomes the empty string, so the result is a string in each case and callers can test
// as_string().empty().
Value trimmed(const Value& phrase) { return Value(text::trim(phrase.is_nil() ? std::string() : to_text(phrase))); }

// The fresh id keeps two triggers with the same phrase apart, which matters because editing finds
// its trigger by id.
Value new_trigger(const Value& phrase) {
  return Value::map({{"scene-trigger/phrase"_kw, phrase}, {"scene-trigger/id"_kw, util::uuid::v4()}});
}

// The value a chooser marks: the value itself, or a context-value map's value.
Value selected_value(const Value& selected) {
  // A plain value is returned as it is. For a map the qualified key wins whenever it is present,
  // even if it holds nil; the short key is read only when the qualified one is absent.
  if (!selected.is_map()) return selected;
  if (selected.contains("context-value/value"_kw)) return selected.get("context-value/value"_kw);
  return selected.get("value"_kw);
}

}  // namespace

// One instance for the whole run, so an open entry and its draft outlast the node that shows them.
// The editor's build() clears them when the scene changes.
TriggerEntryCells& trigger_entry() {
  static TriggerEntryCells cells;
  return cells;
}

// Accepts qualified and plain keys, the qualified one first. A trigger that is not a map has no id
// and gives nil.
Value trigger_id(const Value& trigger) {
  if (!trigger.is_map()) return Value();
  if (trigger.contains("scene-trigger/id"_kw)) return trigger.get("scene-trigger/id"_kw);
  return trigger.get("id"_kw);
}

// A trigger that is not a map is taken as its own phrase.
std::string trigger_phrase(const Value& trigger) {
  if (trigger.is_map()) {
    if (trigger.contains("scene-trigger/phrase"_kw)) return to_text(trigger.get("scene-trigger/phrase"_kw));
    if (trigger.contains("phrase"_kw)) return to_text(trigger.get("phrase"_kw));
  }
  return to_text(trigger);
}

// --- one build ------------------------------------------------------------------------------------

TriggerEditorBuild::TriggerEditorBuild(const Value& triggers, std::function<void()> rebuild)
    : rebuild_(std::move(rebuild)) {
  // Copied into a vector so that conj adds new triggers at the end and the pills keep their order.
  VectorBuilder list;
  for (const Value& t : elements(triggers)) list.conj(t);
  triggers_ = std::move(list).build();
  const TriggerEntryCells& cells = trigger_entry();
  // Starts from the held copy and swaps in the listed trigger with the same id, so mood and
  // location come from the current list. If the trigger is no longer listed, as after its phrase
  // was emptied, the held copy stays in use and sync_trigger can add it back.
  editing_ = cells.editing_trigger;
  const Value held_id = trigger_id(cells.editing_trigger);
  if (!cells.editing_trigger.is_nil()) {
    for (const Value& t : triggers_.items()) {
      if (trigger_id(t) == held_id) {
        editing_ = t;
        break;
      }
    }
  }
  draft_ = to_text(cells.draft);
  if (editing_.is_map()) {
    mood_ = editing_.get("scene-trigger/mood"_kw);
    location_ = editing_.get("scene-trigger/location"_kw);
  }
}

// The cells change before the rebuild because the next build reads them. With no rebuild function
// only the cells change.
void TriggerEditorBuild::request(const std::function<void(TriggerEntryCells&)>& change) const {
  change(trigger_entry());
  if (rebuild_) rebuild_();
}

void TriggerEditorBuild::open_trigger_entry(const Value& trigger, const Value& text) const {
  request([&](TriggerEntryCells& c) {
    c.open = true;
    c.editing_trigger = trigger;
    c.draft = text;
  });
}

// Works as a toggle: pressing the pill already being edited closes the entry, and pressing another
// moves the entry to that one. Closing leaves the old draft behind, which does no harm since both
// ways of opening the entry set a new one.
void TriggerEditorBuild::begin_edit(const Value& trigger) const {
  const bool same = !editing_.is_nil() && trigger_id(trigger) == trigger_id(editing_);
  request([&](TriggerEntryCells& c) {
    if (same) {
      c.open = false;
      c.editing_trigger = Value();
    } else {
      c.open = true;
      c.editing_trigger = trigger;
      c.draft = Value(trigger_phrase(trigger));
    }
  });
}

// The placeholder is a real trigger in the list from the start, not just a hint in the field. The
// same value goes into the list and the cells, so the next build finds it by id and opens it for
// editing.
void TriggerEditorBuild::add_placeholder_trigger() const {
  const Value trigger = new_trigger(kPlaceholderTrigger);
  tx::set_scene_builder_triggers(triggers_.conj(trigger));
  open_trigger_entry(trigger, kPlaceholderTrigger);
}

void TriggerEditorBuild::add_trigger_from_text(const Value& text) const {
  const Value phrase = trimmed(text);
  // Blank text adds nothing and leaves the entry as it was.
  if (phrase.as_string().empty()) return;
  const Value trigger = new_trigger(phrase);
  tx::set_scene_builder_triggers(triggers_.conj(trigger));
  open_trigger_entry(trigger, phrase);
}

// Writes the edited trigger into the list. An emptied phrase takes it out, a trigger that is new
// or no longer listed goes to the end, and a listed one is replaced where it stands. With [a b c]
// and b being edited, the phrase " rain " gives [a b c] again, with b now reading "rain". It does
// not rebuild; the callers do that.
void TriggerEditorBuild::sync_trigger(const Value& phrase, const Value& mood, const Value& location) const {
  const Value text = trimmed(phrase);
  const bool empty = text.as_string().empty();
  // Reusing the id keeps the trigger the same one across edits. It is also part of the text
  // field's key, so a new id on each keystroke would replace the field while the user types.
  Value id = editing_.is_map() ? editing_.get("scene-trigger/id"_kw) : Value();
  if (id.is_nil()) id = Value(util::uuid::v4());
  // The trigger is built afresh from these parts, so a further field would have to be added here
  // to survive an edit.
  Value trigger = Value::map({{"scene-trigger/phrase"_kw, text}, {"scene-trigger/id"_kw, id}});
  // Nil leaves the key out altogether, which is how deselecting a mood or location removes it from
  // the trigger.
  if (!mood.is_nil()) trigger = std::move(trigger).assoc("scene-trigger/mood"_kw, mood);
  if (!location.is_nil()) trigger = std::move(trigger).assoc("scene-trigger/location"_kw, location);

  const Value editing_id = trigger_id(editing_);
  bool listed = false;
  for (const Value& t : triggers_.items()) listed = listed || (!editing_.is_nil() && trigger_id(t) == editing_id);
  Value list;
  // Tested first, so an empty phrase never reaches the cases that add or replace. If the trigger
  // is not listed, the filter simply keeps the list as it is.
  if (!editing_.is_nil() && empty) {
    VectorBuilder kept;
    for (const Value& t : triggers_.items())
      if (trigger_id(t) != editing_id) kept.conj(t);
    list = std::move(kept).build();
  } else if (editing_.is_nil()) {
    list = empty ? triggers_ : triggers_.conj(trigger);
  } else if (!listed) {
    list = triggers_.conj(trigger);
  } else {
    VectorBuilder replaced;
    for (const Value& t : triggers_.items()) replaced.conj(trigger_id(t) == editing_id ? trigger : t);
    list = std::move(replaced).build();
  }
  tx::set_scene_builder_triggers(list);
  // Held even when the phrase is empty and the trigger has just left the list. Clear "a" and then
  // type "b": the first step removes the trigger, the second finds it unlisted and appends it with
  // the same id, mood and location.
  trigger_entry().editing_trigger = trigger;
}

void TriggerEditorBuild::remove_trigger(const Value& trigger) const {
  VectorBuilder kept;
  // Matches on the whole value, not on the id alone.
  for (const Value& t : triggers_.items())
    if (t != trigger) kept.conj(t);
  tx::set_scene_builder_triggers(std::move(kept).build());
}

// The draft keeps the text exactly as typed while the list gets the trimmed phrase. After "good "
// the draft still ends in a space, so the next word can follow, and the trigger reads "good".
void TriggerEditorBuild::entry_changed(const Value& text) const {
  const Value typed = text.is_nil() ? Value("") : text;
  trigger_entry().draft = typed;
  sync_trigger(typed, mood_, location_);
  if (rebuild_) rebuild_();
}

// Only closes the entry; there is nothing left to store, as entry_changed has already synced each
// change.
void TriggerEditorBuild::entry_submitted() const {
  request([](TriggerEntryCells& c) {
    c.open = false;
    c.editing_trigger = Value();
  });
}

// The overlay reports only on submit, so the phrase is synced here instead of while typing. The
// entry stays open, which leaves the mood and location choosers in reach.
void TriggerEditorBuild::entry_confirmed(const Value& text) const {
  sync_trigger(text, mood_, location_);
  const Value kept = trimmed(text);
  request([kept](TriggerEntryCells& c) { c.draft = kept; });
}

// The phrase and location must be passed along because sync_trigger rebuilds the trigger from all
// three. The draft of this build is current, since each typed change ends in a rebuild. A nil mood
// clears the old one.
void TriggerEditorBuild::mood_selected(const Value& mood) const {
  sync_trigger(Value(draft_), mood, location_);
  if (rebuild_) rebuild_();
}

// Passes this build's mood along, which would otherwise be dropped from the trigger.
void TriggerEditorBuild::location_selected(const Value& location) const {
  sync_trigger(Value(draft_), mood_, location);
  if (rebuild_) rebuild_();
}

Element TriggerEditorBuild::trigger_pill(const Value& trigger) const {
  const bool editing = !editing_.is_nil() && trigger_id(trigger) == trigger_id(editing_);
  // A press comes after the build that made the pill has finished, so both handlers hold a copy of
  // it instead of a reference to a local of build().
  const TriggerEditorBuild self = *this;
  return scene_pill(Value::map(
      {{"label"_kw, trigger_phrase(trigger)},
       {"variant"_kw, editing ? "primary"_kw : "secondary"_kw},
       {"loading?"_kw, false},
       {"disabled?"_kw, false},
       {"on-press"_kw, action_fn("begin-edit", [self, trigger] { self.begin_edit(trigger); })},
       {"trailing-on-press"_kw, action_fn("remove-trigger", [self, trigger] { self.remove_trigger(trigger); })}}));
}

// --- the choosers ---------------------------------------------------------------------------------

Element trigger_context_options(const Value& props) {
  // Reduced to the bare value first, so that a selection given as a map can equal a plain option.
  const Value selected = selected_value(props.get("selected"_kw));
  const Value on_select = props.get("on-select"_kw);
  std::vector<Element> items{
      text(to_text(props.get("title"_kw)), Value::map({{"style"_kw, style(themes::text_muted, 12, 600)}})), vgap(4)};
  for (const Value& option : elements(props.get("options"_kw))) {
    // With nothing selected no option is marked, not even one that is itself nil.
    const bool chosen = !selected.is_nil() && option == selected;
    items.push_back(padding(
        Insets{0, 0, 0, 4},
        align(Alignment::top_left(),
              composites::imaged_toggle_button(Value::map(
                  {{"label"_kw, composites::imaged_toggle_button_label(Value::map({{"text"_kw, option}})).value()},
                   {"selected?"_kw, chosen},
                   {"enabled?"_kw, true},
                   {"image-asset"_kw, composites::context_option_to_image_asset(option)},
                   {"width"_kw, kTriggerOptionWidth},
                   {"height"_kw, kTriggerOptionHeight},
                   {"on-press"_kw, action_fn("select-context", [on_select, option, chosen] {
                      // Pressing the marked option reports nil, so a second press deselects it:
                      // with "calm" chosen, pressing "calm" again yields a trigger without a mood.
                      invoke(on_select, {chosen ? Value() : option});
                    })}})))));
  }
  // The chips are one stop of the keys.
  return focus_group(
      column(std::move(items), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
}

Element scrollable_trigger_context_options(const Value& props) {
  return scroll_view(Value::map(), trigger_context_options(props));
}

// --- the editor -----------------------------------------------------------------------------------

namespace {

// What the parent passes to the editor node, carried as one boxed prop and compared over its five
// fields.
struct EditorArgs {
  Value scene_id, triggers, moods, locations;
  bool mobile = false;
  friend bool operator==(const EditorArgs&, const EditorArgs&) = default;
};

// Puts the pills first, with the add button as the last of them, and the entry and choosers below
// only while the entry is open. The narrow layout leaves out the heading and its advice.
Element editor_content(const EditorArgs& args, const TriggerEditorBuild& b) {
  const TriggerEntryCells& cells = trigger_entry();
  std::vector<Element> items;
  if (!args.mobile) {
    items.push_back(text("Triggers", Value::map({{"style"_kw, style(themes::text_secondary, 14, 600)}})));
    items.push_back(text("Use short phrases likely to be spoken only within the context of this scene.",
                         Value::map({{"style"_kw, style(themes::text_muted, 11)}})));
    items.push_back(vgap(8));
  }
  std::vector<Element> pills;
  for (const Value& t : b.trigger_list().items()) pills.push_back(b.trigger_pill(t));
  // The two layouts add in opposite order. The narrow one asks for the phrase in an overlay and
  // adds the trigger on submit; the desktop one adds a placeholder at once and lets the user type
  // over it.
  Element add = args.mobile
                    ? components::general::text_input_overlay(
                          Value::map({{"value"_kw, ""},
                                      {"title"_kw, "Trigger"},
                                      {"hint"_kw, "Trigger"},
                                      {"on-submit"_kw, make_fn("trigger-added",
                                                               [b](std::span<const Value> a) {
                                                                 // A missing argument becomes nil, which trims to an
                                                                 // empty phrase and adds nothing.
                                                                 b.add_trigger_from_text(a.empty() ? Value() : a[0]);
                                                                 return Value();
                                                               })}}),
                          padding(Insets::all(4), icon("add", 26, qcolor(themes::accent_primary))))
                    : icon_button(Value::map(
                          {{"icon"_kw, "add"},
                           {"size"_kw, 26},
                           {"color"_kw, color_int(themes::accent_primary)},
                           {"tooltip"_kw, "Add trigger"},
                           {"min-size"_kw, 32},
                           {"padding"_kw, 3},
                           {"on-pressed"_kw, action_fn("add-trigger", [b] { b.add_placeholder_trigger(); })}}));
  // Keyed because its position in the wrap shifts as pills come and go.
  pills.push_back(translate(QPointF(0, 5), sized_box(36, 32, center(std::move(add)))).with_key("add-trigger"_kw));
  items.push_back(wrap(std::move(pills), Value::map({{"spacing"_kw, 6}, {"run-spacing"_kw, 6}})));

  if (cells.open) {
    // Moving to another trigger or scene changes the key, so the field starts anew with that
    // trigger's text and focus. Typing changes neither id, so the field stays the same one.
    const std::string key =
        "trigger-entry::" + to_text(args.scene_id) + "::" + to_text(trigger_id(b.editing_trigger()));
    if (args.mobile) {
      Decoration tile;
      tile.fill = qcolor(themes::bg_elevated);
      tile.borders.fill(BorderSide{1, qcolor(themes::accent_primary)});
      tile.radii = {12, 12, 12, 12};
      // The tile shows the draft, or the word "Trigger" when the draft is empty, and opens the
      // overlay with the draft as its starting value.
      items.push_back(components::general::text_input_overlay(
          Value::map({{"value"_kw, b.draft()},
                      {"title"_kw, "Edit trigger"},
                      {"hint"_kw, "Trigger"},
                      {"on-submit"_kw, make_fn("trigger-confirmed",
                                               [b](std::span<const Value> a) {
                                                 b.entry_confirmed(a.empty() ? Value() : a[0]);
                                                 return Value();
                                               })}}),
          decorated_box(
              tile, padding(Insets::symmetric(10, 6),
                            text(b.draft().empty() ? std::string("Trigger") : b.draft(),
                                 Value::map({{"style"_kw, style(themes::text_primary, 14)}, {"max-lines"_kw, 1}}))))));
    } else {
      items.push_back(
          text_field(Value::map({{"hint"_kw, "Trigger"},
                                 {"dense"_kw, true},
                                 {"initial-text"_kw, b.draft()},
                                 {"autofocus"_kw, true},
                                 // A new trigger's phrase is typed over at once.
                                 {"select-all-on-focus"_kw, b.draft() == kPlaceholderTrigger},
                                 {"on-changed"_kw, make_fn("trigger-typed",
                                                           [b](std::span<const Value> a) {
                                                             b.entry_changed(a.empty() ? Value() : a[0]);
                                                             return Value();
                                                           })},
                                 {"on-submit"_kw, action_fn("trigger-submitted", [b] { b.entry_submitted(); })}}))
              .with_key(Value(key)));
    }
    items.push_back(vgap(8));
    // Each list has its own scroll view at a fixed width, so one can be scrolled without moving
    // the other.
    auto chooser = [](const char* title, const Value& options, const Value& selected, Value on_select) {
      return sized_box(kTriggerOptionWidth, std::nullopt,
                       scrollable_trigger_context_options(Value::map({{"title"_kw, title},
                                                                      {"options"_kw, options},
                                                                      {"selected"_kw, selected},
                                                                      {"on-select"_kw, std::move(on_select)}})));
    };
    // Flexible, so the choosers share the height left below the pills and the entry instead of
    // asking for their full length.
    items.push_back(flexible(row({chooser("Mood", args.moods, b.mood(),
                                          make_fn("mood-selected",
                                                  [b](std::span<const Value> a) {
                                                    b.mood_selected(a.empty() ? Value() : a[0]);
                                                    return Value();
                                                  })),
                                  internal::hgap(8),
                                  chooser("Location", args.locations, b.location(),
                                          make_fn("location-selected",
                                                  [b](std::span<const Value> a) {
                                                    b.location_selected(a.empty() ? Value() : a[0]);
                                                    return Value();
                                                  }))},
                                 Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})),
                             1, false));
  }
  return column(std::move(items), Value::map({{"cross-align"_kw, "start"_kw}}));
}

// The editor's node: rebuilt by its parent with new values, or by its own rebuild requests. The
// requests are dropped once the node is gone.
class TriggerEditorState final : public State {
 public:
  // The flag is shared with the rebuild function, which handlers copy and may still hold after the
  // node has gone.
  void init() override { alive_ = std::make_shared<bool>(true); }
  void dispose() override { *alive_ = false; }
  Element build() override {
    const EditorArgs* args = unbox<EditorArgs>(element().prop("args"_kw));
    // Without its arguments the node draws nothing and leaves the cells untouched.
    if (args == nullptr) return Element();
    TriggerEntryCells& cells = trigger_entry();
    // Must come before the TriggerEditorBuild below, whose constructor reads these cells;
    // otherwise a trigger held from the previous scene could be edited into this one's list. For
    // the same scene the cells are kept, so an open entry stays open.
    if (cells.scene_id != args->scene_id) {
      cells.scene_id = args->scene_id;
      cells.open = false;
      cells.draft = Value("");
      cells.editing_trigger = Value();
    }
    std::weak_ptr<bool> alive = alive_;
    // Two checks cover two stages: the lock fails once the state is destroyed, and the flag is
    // false from dispose() until then. The lock is tested first, so `this` is not touched in
    // either case.
    const TriggerEditorBuild b(args->triggers, [alive, this] {
      if (auto a = alive.lock(); a && *a) rebuild();
    });
    return editor_content(*args, b);
  }

 private:
  std::shared_ptr<bool> alive_;
};
const StateKind<TriggerEditorState> kTriggerEditor("editable-trigger-field-with-context");

}  // namespace

// Passes the arguments on without reading the cells; the node's build() does that.
Element editable_trigger_field_with_context(const Value& selected_scene_id, const Value& triggers,
                                            const Value& scene_moods, const Value& scene_locations, bool mobile) {
  return Element(
      kTriggerEditor,
      Value::map({{"args"_kw, box(EditorArgs{selected_scene_id, triggers, scene_moods, scene_locations, mobile})}}));
}

}  // namespace zorva::ui::views::scene_builder
