/*
 * Builds the mood, location and scene choosers and the option lists they share. Each tab is a
 * chain of nested watches: every level adds its value to one map, and the innermost hands that map
 * to a body that builds the list. Options are identified by their index in the flat option list,
 * also when they are shown under section headings, and a press turns that index back into a label.
 * The label goes to a transaction nobody waits for on the screen; a failure is recorded in the
 * choice-errors cell, which the tabs watch too, and appears above the list.
 */
#include "ui/features/session_context_choosers.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/action/choice_errors.h"
#include "app/action/session.h"
#include "app/action/transactions_context.h"
#include "app/action/transactions_scene_builder.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_scene_lists.h"
#include "app/state/queries_scenes.h"
#include "app/styles/visual_style.h"
#include "core/best_effort.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_option_lists.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/context_tile_button.h"
#include "ui/composites/imaged_toggle_button.h"
#include "ui/composites/option_grids.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/screen_context.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::session_context {

using namespace literals;
namespace general = components::general;
namespace composites = ui::composites::general;
using options::elements;

// Copies the listed keys and nothing else, so a new prop of context_option_list must be added here
// to reach it through the tab. A key missing from the props is passed on as nil.
Element context_option_tab(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  Value list = Value::map({});
  for (const char* k :
       {"options", "sections", "selected-index", "loading?", "disabled?", "on-select", "option-renderer", "grid?"})
    list = std::move(list).assoc(Value::keyword(k), p.get(Value::keyword(k)));
  const bool grid = p.get("grid?"_kw).truthy();
  return column({context_option_list(list)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, grid ? "stretch"_kw : "start"_kw}}));
}

// Picks one of four lists, by grid or column and by grouped or plain. The layout is also added to
// each option's props, so one renderer can serve both shapes.
Element context_option_list(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  const Value layout = p.get("grid?"_kw).truthy() ? "grid"_kw : "column"_kw;
  const Value given = options::callable(p.get("option-renderer"_kw));
  Value renderer;
  if (!given.is_nil())
    renderer = make_fn("context-option-renderer", [given, layout](std::span<const Value> args) {
      // An argument that is not a map is replaced by an empty one, so that the layout can still be
      // added.
      const Value option = args.empty() || !args[0].is_map() ? Value::map({}) : args[0];
      return call_fn(given, {option.assoc("layout"_kw, layout)});
    });
  // A loading list is blocked too: with :disabled? false and :loading? true the result is true. A
  // truthy :disabled? wins.
  const Value disabled = p.get("disabled?"_kw).truthy() ? p.get("disabled?"_kw) : p.get("loading?"_kw);
  const Value sections = p.get("sections"_kw);
  // Callers pass nil for "no sections"; the flat options are then used. Just one of the two keys
  // is set on the list.
  const bool grouped = sections.truthy();
  Value list = Value::map({{"on-select"_kw, p.get("on-select"_kw)},
                           {"layout"_kw, layout},
                           {"selected-index"_kw, p.get("selected-index"_kw)},
                           {"loading?"_kw, p.get("loading?"_kw)},
                           {"disabled?"_kw, disabled},
                           {"option-renderer"_kw, renderer}});
  list = grouped ? std::move(list).assoc("sections"_kw, sections)
                 : std::move(list).assoc("options"_kw, p.get("options"_kw));
  // The options, of every section, are one stop of the keys.
  if (layout == "grid"_kw)
    return focus_group(grouped ? composites::grouped_option_grid(list) : composites::option_grid(list));
  return focus_group(grouped ? general::grouped_option_list(list) : general::option_list(list));
}

// An integer is taken as an index already and is not checked against the list. Anything else is
// searched for: in ("Casual" "Fighting" "Action"), "Action" gives 2, and a name not listed gives
// `fallback`. With duplicates the first one wins.
Value option_index(const Value& options, const Value& value, const Value& fallback) {
  if (value.is_int()) return value;
  if (value.is_nil()) return fallback;
  std::int64_t i = 0;
  for (const Value& option : elements(options)) {
    if (option == value) return Value(i);
    ++i;
  }
  return fallback;
}

// Splits the options into those the scene lists and the rest, each in its original order. With
// options A, B, C and a scene that lists C, the first section holds C with idx 2 and the second A
// with 0 and B with 1. Scene values that are not among the options are not added.
Value scene_grouped_sections(const Value& options, const Value& scene_name, const Value& scene_options) {
  const auto listed = elements(scene_options);
  if (!scene_name.truthy() || listed.empty()) return Value();
  const Value in_scene = Value::set(std::vector<Value>(listed.begin(), listed.end()));
  std::vector<Value> scene_items;
  std::vector<Value> other_items;
  std::int64_t i = 0;
  for (const Value& option : elements(options)) {
    // The index counts through the whole flat list, not within a section, because option_press
    // looks it up there.
    Value item = Value::map({{"label"_kw, option}, {"idx"_kw, i++}});
    (in_scene.contains(option) ? scene_items : other_items).push_back(std::move(item));
  }
  std::vector<Value> sections;
  // A section without items is left out, so no heading stands over nothing. When both are empty
  // the result is nil and the list falls back to its plain form.
  if (!scene_items.empty())
    sections.push_back(Value::map({{"header"_kw, kScenePrefix + options::label_text(scene_name)},
                                   {"items"_kw, Value::vector(std::move(scene_items))}}));
  if (!other_items.empty())
    sections.push_back(Value::map({{"header"_kw, kOtherSection}, {"items"_kw, Value::vector(std::move(other_items))}}));
  if (sections.empty()) return Value();
  return Value::vector(std::move(sections));
}

// Translates the props a list gives its renderer into those of the imaged button. The press
// ignores its own arguments and calls :on-select with the option's index.
Value imaged_option_tile_props(const Value& option_props) {
  const Value p = option_props.is_map() ? option_props : Value::map({});
  const Value selected = p.get("selected?"_kw);
  const Value loading = p.get("loading?"_kw);
  // When this is nil, a loading list marks its selected tile as busy: :loading? true with
  // :selected? true gives busy, with :selected? false it does not. A :loading? that is not truthy
  // is passed on as it is.
  const Value loading_selected = p.get("loading-selected?"_kw);
  // An explicit :loading-selected? (false included) says which tile is being applied.
  const Value busy = !loading_selected.is_nil() ? loading_selected : loading.truthy() ? selected : loading;
  const bool grid = p.get("layout"_kw) == "grid"_kw;
  const Value on_select = p.get("on-select"_kw);
  const Value idx = p.get("idx"_kw);
  Value tile = Value::map(
      {{"label"_kw,
        composites::imaged_toggle_button_label(Value::map({{"text"_kw, p.get("label"_kw)}, {"selected?"_kw, selected}}))
            .value()},
       {"image-asset"_kw, composites::context_option_to_image_asset(p.get("label"_kw))},
       {"selected?"_kw, selected},
       {"loading?"_kw, busy},
       {"enabled?"_kw, !p.get("disabled?"_kw).truthy()},
       {"on-press"_kw,
        make_fn("context-option-press", [on_select, idx](std::span<const Value>) { return invoke(on_select, {idx}); })},
       {"expand?"_kw, grid}});
  // A grid tile gets its size from the grid and so has no height here; a row in a column has the
  // fixed height kImagedRowHeight.
  if (grid) {
    tile = std::move(tile).assoc("image-offset-x"_kw, 0.0).assoc("image-offset-y"_kw, 0.0);
    tile = std::move(tile).assoc("image-zoom"_kw, 2.0).assoc("border-radius"_kw, 16.0);
  } else {
    tile = std::move(tile).assoc("height"_kw, kImagedRowHeight);
  }
  return tile;
}

Element imaged_context_option_renderer(const Value& option_props) {
  const Value tile_props = imaged_option_tile_props(option_props);
  Element tile = composites::imaged_toggle_button(tile_props);
  // :expand? was set from the layout, so a truthy one means a grid tile, which gets no padding
  // here. A row gets its gap below, except the last one.
  if (tile_props.get("expand?"_kw).truthy()) return tile;
  const bool last = option_props.is_map() && option_props.get("last?"_kw).truthy();
  return padding(Insets{0, 0, 0, last ? 0.0 : kImagedRowGap}, std::move(tile));
}

const Value& imaged_context_option_renderer_fn() {
  // Made once, so every list that uses this renderer holds the same function value.
  static const Value fn = make_fn("imaged-context-option-renderer", [](std::span<const Value> args) {
    return imaged_context_option_renderer(args.empty() ? Value() : args[0]).value();
  });
  return fn;
}

// Elements are rebuilt rather than changed: the copy keeps the kind, children and key and differs
// in one prop. An empty element is returned before its props are read.
Element without_scrollbar(const Element& scroll_view) {
  if (scroll_view.is_empty()) return scroll_view;
  const Value props = scroll_view.props().is_map() ? scroll_view.props() : Value::map({});
  return Element(scroll_view.kind(), props.assoc("scrollbar"_kw, false), scroll_view.children(), scroll_view.key());
}

}  // namespace zorva::ui::features::session_context

// --- the mood and location tabs ------------------------------------------------------------------

namespace zorva::ui::features::session_context {

namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace visual_style = app::styles::visual_style;
namespace choice_errors = app::action::choice_errors;

namespace {

// One watched value of a chooser. Its `name` is the key the value gets in the collected map. A
// level with an `arg` must come after the level it names, since the map holds the values of
// earlier levels only.
struct Level {
  const char* name;
  // Called with the value of the level named by `arg` (nil without one): a new value there
  // subscribes again.
  std::function<Ref<app::state::Cell>(const Value& arg)> subscribe;
  const char* arg = nullptr;
};

// The levels, outermost first, and what to build once each has a value. chooser_level keeps
// references to a kind in its watches, so a kind must outlive the elements; the ones here are
// function statics.
struct ChooserKind {
  std::vector<Level> levels;
  std::function<Element(RenderNode& node, const Value& watched)> body;
};

// Either sign is enough: the flag itself, or a loading action that is a playback transition.
bool playback_blocked(const Value& watched) {
  return watched.get("transitioning?"_kw).truthy() ||
         queries::is_playback_transition_loading_action(watched.get("loading-action"_kw));
}

// Declared ahead because the kinds below call it from their bodies.
Element chooser_body(RenderNode& node, const char* kind, const std::function<async::Task<Value>(Value)>& submit,
                     const Value& watched);

// The levels the mood and location choosers share; the callers supply the four subscriptions that
// differ. The kind's name goes into the subscription keys, as in "mood-context-loading", which
// keeps the two choosers' keys apart. None of these levels has an `arg`, so their order affects
// only how much is built again when one changes.
std::vector<Level> chooser_levels(const char* kind, std::function<Ref<app::state::Cell>()> options,
                                  std::function<Ref<app::state::Cell>()> selected,
                                  std::function<Ref<app::state::Cell>()> session,
                                  std::function<Ref<app::state::Cell>()> scene_values) {
  const std::string k = kind;
  // Gives a subscription without parameters the shape of Level::subscribe and ignores the level
  // argument.
  auto plain = [](std::function<Ref<app::state::Cell>()> f) {
    return [f = std::move(f)](const Value&) { return f(); };
  };
  return {
      {"visual-style",
       [k](const Value&) {
         return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw,
                                               Value::keyword(k + "-context-visual-style"));
       }},
      {"options", plain(std::move(options))},
      {"selected", plain(std::move(selected))},
      {"session-value", plain(std::move(session))},
      {"scene-name", [](const Value&) { return queries::subscribe_selected_scene_name(Value()); }},
      {"scene-values", plain(std::move(scene_values))},
      {"transitioning?",
       [k](const Value&) {
         return queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false,
                                               Value::keyword(k + "-context-transition"));
       }},
      {"loading-action",
       [k](const Value&) {
         return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value(), Value::keyword(k + "-context-loading"));
       }},
      {"choice-errors", [](const Value&) { return choice_errors::cell(); }},
  };
}

const ChooserKind& mood_kind() {
  // Static because the watches refer to this object and its levels for as long as the tab is
  // shown.
  static const ChooserKind kind{
      chooser_levels(
          "mood", [] { return queries::subscribe_to_catalog_moods(default_moods()); },
          [] { return queries::subscribe_to_selected_mood(); }, [] { return queries::subscribe_to_session_mood(); },
          [] { return queries::subscribe_to_selected_scene_moods(); }),
      [](RenderNode& node, const Value& watched) {
        return chooser_body(
            node, "mood", [](Value name) { return tx::submit_mood_selection(std::move(name)); }, watched);
      }};
  return kind;
}

const ChooserKind& location_kind() {
  // Static for the same reason as the mood kind; the body differs in its name and in the
  // transaction it submits.
  static const ChooserKind kind{
      chooser_levels(
          "location", [] { return queries::subscribe_to_catalog_locations(default_locations()); },
          [] { return queries::subscribe_to_selected_location(); },
          [] { return queries::subscribe_to_session_location(Value()); },
          [] { return queries::subscribe_to_selected_scene_locations(); }),
      [](RenderNode& node, const Value& watched) {
        return chooser_body(
            node, "location", [](Value name) { return tx::submit_location_selection(std::move(name)); }, watched);
      }};
  return kind;
}

// A press on option `idx` hands its label to `submit`; an index that fits no option submits
// nothing.
Value option_press(const Value& options, std::function<void(const Value&)> submit) {
  // Holds the options the list was drawn from, so an index keeps its meaning even when a newer
  // list has arrived by the time of the press.
  return make_fn("context-option-select", [options, submit = std::move(submit)](std::span<const Value> args) {
    const Value idx = args.empty() ? Value() : args[0];
    const auto all = elements(options);
    // With six options, 0 to 5 are accepted, while -1, 6, nil and anything that is not an integer
    // do nothing.
    if (idx.is_int() && idx.as_int() >= 0 && idx.as_int() < static_cast<std::int64_t>(all.size()))
      submit(all[static_cast<std::size_t>(idx.as_int())]);
    return Value();
  });
}

// Waits for a choice and, when it failed, has the chooser say why (the chooser watches what its
// kind has to say). A session the backend no longer knows is shown on the Session tab instead.
async::Task<void> report_choice(async::Task<Value> submitting, Value kind, Value choice) {
  // The parameters are taken by value because the coroutine goes on after its caller has returned
  // and references could dangle. An exception is turned into a nil result, which matches neither
  // early exit below and so is recorded as a failure.
  Value result;
  try {
    result = co_await submitting;
  } catch (...) {
    best_effort::gave_up("the choice's result", "the chooser says the choice failed", std::current_exception());
    result = Value();
  }
  if (result.get("success"_kw) == Value(true) || get_in(result, {"error"_kw, "code"_kw}) == "session-not-found"_kw)
    co_return;
  choice_errors::record(kind, choice, app::action::session::failure_message(result));
}

// A press on a choice of `kind`: what was said about the last one goes, and the new one is sent.
void choose(const Value& kind, const Value& choice, async::Task<Value> submitting) {
  // Cleared before the waiting starts: a failure reported at once would otherwise be wiped out by
  // its own press.
  choice_errors::clear(kind);
  (void)report_choice(std::move(submitting), kind, choice);
}

// The chooser's message above `tab`, when its kind has one. A tab that fills its height (`fill`)
// takes what the message leaves.
Element with_choice_error(const Value& errors, const Value& kind, Element tab, bool fill = false) {
  // A kind with nothing recorded gives nil here, and the tab is returned as it is, without a
  // column round it.
  const Value message = errors.get(kind).get("message"_kw);
  if (message.is_nil()) return tab;
  std::vector<Element> children = basics::general::diagnostic_message(message);
  // With `fill` the tab becomes flexible in a column of full height. Without it the column is only
  // as high as its children.
  children.push_back(fill ? flexible(std::move(tab)) : std::move(tab));
  return column(std::move(children),
                Value::map({{"main-size"_kw, fill ? "max"_kw : "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

Element chooser_body(RenderNode& node, const char* kind, const std::function<async::Task<Value>(Value)>& submit,
                     const Value& watched) {
  // Must come before the is_fancy() call below, which reads the style this sets; otherwise the
  // grid choice could follow the previous style.
  visual_style::sync(watched.get("visual-style"_kw));
  const Value state = chooser_state(watched);
  const Value options = watched.get("options"_kw);
  const Value loading_index = state.get("loading-index"_kw);
  // Gives every option an explicit :loading-selected?, so the busy mark falls on the option being
  // applied and not on the highlighted one. With the session at "Casual" (0) and "Action" (2) just
  // chosen, tile 0 is highlighted and tile 2 is busy.
  const Value renderer = make_fn("chooser-option-renderer", [loading_index](std::span<const Value> args) {
    const Value option = args.empty() || !args[0].is_map() ? Value::map({}) : args[0];
    // The nil check matters for an option without :idx, where nil would equal nil and mark it as
    // busy.
    const bool busy = !loading_index.is_nil() && option.get("idx"_kw) == loading_index;
    return imaged_context_option_renderer(option.assoc("loading-selected?"_kw, busy)).value();
  });
  // `submit` and the kind are captured by value, as the press comes after this call has returned.
  const Value on_select = option_press(
      options, [submit, kind = Value::keyword(kind)](const Value& name) { choose(kind, name, submit(name)); });
  // :disabled? carries the playback transition alone; context_option_list adds the loading state,
  // so a choice still being applied blocks the list as well.
  const Value props = Value::map(
      {{"options"_kw, options},
       {"sections"_kw, scene_grouped_sections(options, watched.get("scene-name"_kw), watched.get("scene-values"_kw))},
       {"selected-index"_kw, state.get("selected-index"_kw)},
       {"loading?"_kw, state.get("loading?"_kw)},
       {"disabled?"_kw, state.get("playback-transitioning?"_kw)},
       {"grid?"_kw, visual_style::is_fancy()},
       {"option-renderer"_kw, renderer},
       {"on-select"_kw, on_select}});
  return with_choice_error(watched.get("choice-errors"_kw), Value::keyword(kind),
                           composites::with_context_option_images(ScreenContext(node), options,
                                                                  [props] { return context_option_tab(props); }));
}

// Watches level `i`, adds its value to `held` and builds level i + 1 inside. A change therefore
// builds the deeper levels again with the new value, while the outer ones stay. The first call
// passes an empty map.
Element chooser_level(const ChooserKind& kind, std::size_t i, Value held) {
  const Level& level = kind.levels[i];
  const Value arg = level.arg == nullptr ? Value() : held.get(Value::keyword(level.arg));
  // The level's number and argument form the watch's key. In the scene tab custom-scenes is level
  // 4, so its key is [4, user id], and another user gives another key and a new subscription.
  return watch(
      Value::vector({static_cast<std::int64_t>(i), arg}), [&level, arg](const Value&) { return level.subscribe(arg); },
      [&kind, i, held](RenderNode& node, const Value& value) {
        // `held` itself stays unchanged, because this builder runs again for each new value and
        // has to start from the same outer values.
        Value next = held.assoc(Value::keyword(kind.levels[i].name), value);
        // With nine levels, the one at index 8 calls the body and those before it go one level
        // deeper.
        return i + 1 == kind.levels.size() ? kind.body(node, next) : chooser_level(kind, i + 1, std::move(next));
      });
}

}  // namespace

const Value& default_moods() {
  // Handed to the catalog subscription as its default, by the mood tab and by the image preparer
  // alike.
  static const Value moods = Value::vector({"Casual", "Fighting", "Action", "Ominous", "Whimsical", "Lamenting"});
  return moods;
}

const Value& default_locations() {
  static const Value locations = Value::vector({"Unspecified"});
  return locations;
}

// Compares what the user chose with what the session has. Options Casual, Fighting, Action with
// "Action" chosen and the session at "Casual" give loading, selected index 0 and loading index 2.
// When the session reaches "Action", loading ends, the selected index is 2 and the loading index
// nil.
Value chooser_state(const Value& watched) {
  const Value options = watched.get("options"_kw);
  const Value selected = watched.get("selected"_kw);
  const Value session_value = watched.get("session-value"_kw);
  const bool transitioning = playback_blocked(watched);
  // A session without a value counts as not loading; the chosen value is then highlighted
  // directly.
  const bool loading = !session_value.is_nil() && session_value != selected;
  // The highlight stays on the session's value until the change has arrived there. A value that is
  // not among the options highlights the first one.
  const Value selected_index = option_index(options, loading ? session_value : selected, Value(0));
  // If the chosen value is not listed, the busy mark falls back to the highlighted option.
  const Value loading_index = loading ? option_index(options, selected, selected_index) : Value();
  return Value::map({{"playback-transitioning?"_kw, transitioning},
                     {"loading?"_kw, loading},
                     {"selected-index"_kw, selected_index},
                     {"loading-index"_kw, loading_index}});
}

Element mood_context_tab() { return chooser_level(mood_kind(), 0, Value::map({})); }
Element location_context_tab() { return chooser_level(location_kind(), 0, Value::map({})); }

// --- the scene tab -------------------------------------------------------------------------------

namespace {

// The :scene/name values of scene option maps, missing names left out.
Value scene_names(const Value& scene_options) {
  std::vector<Value> names;
  for (const Value& scene : elements(scene_options))
    if (scene.is_map() && !scene.get("scene/name"_kw).is_nil()) names.push_back(scene.get("scene/name"_kw));
  return Value::set(std::move(names));
}

// Takes the place of chooser_body for scenes. It passes no :loading?, so only a playback
// transition blocks the list. The user id in `watched` is not read here: it is there as the
// argument of the custom-scenes level.
Element scene_body(RenderNode& node, const Value& watched) {
  visual_style::sync(watched.get("visual-style"_kw));
  const bool fancy = visual_style::is_fancy();
  // The sections, the selected index and the press all count in this list, with the no-scene entry
  // at 0, so they must be given this one and not the watched list.
  const Value options = with_no_scene_option(watched.get("active-scenes"_kw));
  // The label shown is kept for the error message, while the transaction gets nil for the no-scene
  // entry.
  const Value on_select = option_press(options, [](const Value& label) {
    choose("scene"_kw, label, tx::submit_scene_selection(scene_selection_value(label)));
  });
  const Value props =
      Value::map({{"options"_kw, options},
                  {"sections"_kw, scene_sections(options, scene_names(watched.get("custom-scenes"_kw)),
                                                 scene_names(watched.get("preset-scenes"_kw)))},
                  {"selected-index"_kw, option_index(options, watched.get("selected-scene"_kw), Value(0))},
                  {"disabled?"_kw, playback_blocked(watched)},
                  {"grid?"_kw, fancy},
                  {"option-renderer"_kw, scene_option_renderer_fn()},
                  {"on-select"_kw, on_select}});
  // The final `true` lets the tab fill the height that a message leaves, which the flexible scroll
  // view inside needs.
  return with_choice_error(
      watched.get("choice-errors"_kw), "scene"_kw,
      composites::with_context_option_images(
          ScreenContext(node), options,
          [props] {
            const Value manage =
                make_fn("manage-scenes", [](std::span<const Value>) { return tx::open_scene_builder(); });
            // Only the options scroll; the button and the divider stay above them. The button is
            // also left enabled while a transition blocks the options.
            return column(
                {general::pill_button(Value::map({{"label"_kw, kManageScenes},
                                                  {"variant"_kw, "secondary"_kw},
                                                  {"disabled?"_kw, false},
                                                  {"on-press"_kw, manage}})),
                 basics::general::divider(),
                 flexible(clip_rect(without_scrollbar(scroll_view(Value::map({}), context_option_list(props)))))},
                Value::map({{"cross-align"_kw, "stretch"_kw}}));
          }),
      true);
}

}  // namespace

// Puts the no-scene entry first and drops any further copy of it, so it appears once, at index 0.
// Without scene names the result is that entry alone.
Value with_no_scene_option(const Value& scene_names) {
  std::vector<Value> out{Value(kNoScene)};
  for (const Value& name : elements(scene_names))
    if (name != Value(kNoScene)) out.push_back(name);
  return Value::vector(std::move(out));
}

// Undoes what with_no_scene_option added: its entry, like nil and an empty label, means that no
// scene is selected.
Value scene_selection_value(const Value& label) {
  if (label.is_nil() || label == Value("") || label == Value(kNoScene)) return Value();
  return label;
}

// With options (kNoScene, A, B), A a custom name and B a preset's, the custom section holds A with
// idx 1 and the preset section kNoScene with 0 and B with 2. An option in neither set goes under
// the preset heading.
Value scene_sections(const Value& options, const Value& custom_names, const Value& preset_names) {
  std::vector<Value> custom;
  std::vector<Value> preset;
  std::int64_t i = 0;
  for (const Value& option : elements(options)) {
    // The index is that of the flat list, so an option listed under both headings has the same one
    // in each, and either press selects the same scene.
    const Value item = Value::map({{"idx"_kw, i++}, {"label"_kw, option}});
    const bool own = custom_names.is_set() && custom_names.contains(option);
    if (own) custom.push_back(item);
    // A name both the user's and a preset's is listed under both headings.
    if ((preset_names.is_set() && preset_names.contains(option)) || !own) preset.push_back(item);
  }
  // Headings are used only when both sections have items; otherwise nil makes the list a plain
  // one.
  if (custom.empty() || preset.empty()) return Value();
  return Value::vector({Value::map({{"header"_kw, kCustomScenes}, {"items"_kw, Value::vector(std::move(custom))}}),
                        Value::map({{"header"_kw, kPresetScenes}, {"items"_kw, Value::vector(std::move(preset))}})});
}

Element scene_option_renderer(const Value& option_props) {
  const Value p = option_props.is_map() ? option_props : Value::map({});
  const Value selected = p.get("selected?"_kw);
  const Value loading = p.get("loading?"_kw);
  // While the list is loading, the selected option alone shows as busy.
  const Value busy = loading.truthy() ? selected : loading;
  const Value on_select = p.get("on-select"_kw);
  const Value idx = p.get("idx"_kw);
  const Value press =
      make_fn("scene-option-press", [on_select, idx](std::span<const Value>) { return invoke(on_select, {idx}); });
  // A grid tile is returned without padding; in a column the option becomes a pill button with a
  // gap above and below, and its variant shows the selection.
  if (p.get("layout"_kw) == "grid"_kw)
    return composites::context_tile_button(Value::map({{"label"_kw, p.get("label"_kw)},
                                                       {"selected?"_kw, selected},
                                                       {"loading?"_kw, busy},
                                                       {"disabled?"_kw, p.get("disabled?"_kw)},
                                                       {"on-press"_kw, press}}));
  return padding(Insets{0, kSceneRowGap, 0, kSceneRowGap},
                 general::pill_button(Value::map({{"label"_kw, p.get("label"_kw)},
                                                  {"loading?"_kw, busy},
                                                  {"disabled?"_kw, p.get("disabled?"_kw)},
                                                  {"variant"_kw, selected.truthy() ? "primary"_kw : "secondary"_kw},
                                                  {"on-press"_kw, press}})));
}

const Value& scene_option_renderer_fn() {
  static const Value fn = make_fn("scene-option-renderer", [](std::span<const Value> args) {
    return scene_option_renderer(args.empty() ? Value() : args[0]).value();
  });
  return fn;
}

Element scene_context_tab() {
  // Static because the watches refer to it. The current-user-id level must stay before
  // custom-scenes, which gets its value as the argument.
  static const ChooserKind kind{
      {{"visual-style",
        [](const Value&) {
          return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw, "scene-context-visual-style"_kw);
        }},
       {"active-scenes", [](const Value&) { return queries::subscribe_to_active_scenes(Value::vector({})); }},
       {"selected-scene", [](const Value&) { return queries::subscribe_selected_scene_name(Value(kNoScene)); }},
       {"current-user-id",
        [](const Value&) { return queries::subscribe_to_ui_value("ui/current-user-id"_kw, Value()); }},
       {"custom-scenes",
        [](const Value& user_id) {
          return queries::subscribe_to_custom_scene_options_by_creator(user_id, Value::vector({}));
        },
        "current-user-id"},
       {"preset-scenes",
        [](const Value&) { return queries::subscribe_to_catalog_scene_options_by_creator(Value::vector({})); }},
       {"transitioning?",
        [](const Value&) {
          return queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false, "scene-context-transition"_kw);
        }},
       {"loading-action",
        [](const Value&) {
          return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value(), "scene-context-loading"_kw);
        }},
       {"choice-errors", [](const Value&) { return choice_errors::cell(); }}},
      scene_body};
  return chooser_level(kind, 0, Value::map({}));
}

// Takes no space and draws nothing: it watches the three lists the tabs show and asks for their
// images, again whenever a list changes. The defaults and the added no-scene entry match those of
// the tabs, so that the same options are covered.
Element context_option_image_preparer() {
  return watch_levels({[] { return queries::subscribe_to_catalog_moods(default_moods()); },
                       [] { return queries::subscribe_to_catalog_locations(default_locations()); },
                       [] { return queries::subscribe_to_active_scenes(Value::vector({})); }},
                      [](RenderNode& node, const std::vector<Value>& lists) {
                        const ScreenContext screen(node);
                        (void)composites::ensure_context_option_images(screen, lists[0]);
                        (void)composites::ensure_context_option_images(screen, lists[1]);
                        (void)composites::ensure_context_option_images(screen, with_no_scene_option(lists[2]));
                        return sized_box(0, 0);
                      });
}

}  // namespace zorva::ui::features::session_context
