/*
 * Draws the desktop context panel from six watched values and the user's authority. Each build
 * picks the role's tab set, settles which tab to show and lays that tab's content under the tab
 * bar. A press on the bar travels back the other way: its position becomes a fixed tab index, a
 * chooser tab waits for its pictures, and the index is then written to the store, whose watch
 * brings on the next build. Bar labels, marked position and press handler must all come from one
 * tab set, or a press would open the wrong tab.
 */
#include "ui/views/desktop_context_panel.h"

#include "app/action/transactions_ui.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_scene_lists.h"
#include "app/state/subscriptions.h"
#include "app/styles/visual_style.h"
#include "core/async_dynamic.h"
#include "core/fn.h"
#include "ui/composites/context_option_images.h"
#include "ui/features/prompted_changes.h"
#include "ui/features/session_context_choosers.h"
#include "ui/features/session_context_settings_tab.h"
#include "ui/features/session_context_tab_bar.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/screen_context.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"
#include "ui/views/context_option_values.h"
#include "ui/views/context_tab_sets.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace ctx = features::session_context;
using app::state::Cell;

namespace {

// The values from one build that later steps need. The select handler keeps its own copy, so a
// press works with the option lists of the build that drew the bar.
struct Watched {
  Value context_tab;
  Value moods;
  Value locations;
  Value scene_options;
};

// The option list whose pictures must be ready before the tab opens; nil for the other tabs.
Value options_of(const Watched& w, std::int64_t tab_index) {
  switch (tab_index) {
    case kMoodTab:
      return w.moods;
    case kLocationTab:
      return w.locations;
    case kSceneTab:
      return w.scene_options;
    default:
      return Value();
  }
}

// Stores the index at once when the tab has no option list. For a chooser the same store write is
// handed over as a callback, which is why it captures the index by value: it must not depend on
// this call still running.
void reveal_tab(ScreenContext screen, const Watched& w, std::int64_t tab_index) {
  const Value options = options_of(w, tab_index);
  const auto choose = [tab_index] { return tx::set_context_tab(Value(tab_index)); };
  if (options.is_nil()) {
    choose();
    return;
  }
  (void)composites::general::reveal_context_choice(screen, options, choose);
}

// The bar reports a position among the drawn labels, while the store keeps the tab's fixed index.
// In the read-only set position 0 becomes index 3 (Session). A missing or non-integer argument and
// a position outside the set are dropped before nth is reached, and the store stays as it was.
Value selection_handler(ScreenContext screen, Watched w, Value tabs) {
  return make_fn("context-tab-select", [screen, w = std::move(w), tabs = std::move(tabs)](std::span<const Value> args) {
    if (args.empty() || !args[0].is_int()) return Value();
    const std::int64_t position = args[0].as_int();
    if (position < 0 || position >= static_cast<std::int64_t>(tabs.count())) return Value();
    const Value tab_index = tabs.nth(position).get("tab-index"_kw);
    reveal_tab(screen, w, tab_index.as_int());
    return Value();
  });
}

Element vertical_scroll(Element child) {
  return scroll_view(Value::map({{"axis"_kw, "vertical"_kw}}), std::move(child));
}

// All three choosers stay mounted; only the chosen one is painted and hit, and the whole stack
// hides while a non-chooser tab shows.
Element chooser_stack(std::int64_t chosen) {
  // With Session (3) chosen, shown falls back to Mood and any is false: the inner stack still has
  // one child switched on, and the outer offstage hides the whole of it.
  const std::int64_t shown = chosen == kLocationTab || chosen == kSceneTab ? chosen : kMoodTab;
  const bool any = chosen == kMoodTab || chosen == kLocationTab || chosen == kSceneTab;
  std::vector<Element> choosers = {
      positioned_fill(
          offstage(shown != kMoodTab, vertical_scroll(ctx::mood_context_tab())).with_key("mood-chooser"_kw)),
      positioned_fill(
          offstage(shown != kLocationTab, ctx::without_scrollbar(vertical_scroll(ctx::location_context_tab())))
              .with_key("location-chooser"_kw)),
      positioned_fill(offstage(shown != kSceneTab, ctx::scene_context_tab()).with_key("scene-chooser"_kw))};
  return positioned_fill(
      offstage(!any, stack(std::move(choosers), Value::map({{"fit"_kw, "expand"_kw}}))).with_key("choosers"_kw));
}

// The values come in the order of the watch_levels list: signed in, tab index, visual style,
// moods, locations, scenes. The reads here go by number, so adding or moving a watch means
// renumbering them.
Element panel_body(RenderNode& node, const Value& authority, const std::vector<Value>& values) {
  app::styles::visual_style::sync(values[2]);
  Watched w{values[1], values[3], values[4], with_no_scene_option(values[5])};
  const Value tabs = visible_context_tabs(authority.get("collaborative-control?"_kw), authority.get("host?"_kw));
  const Value chosen = chosen_context_tab(tabs, w.context_tab);
  const std::int64_t chosen_index = chosen.as_int();

  Value labels = Value::vector({});
  for (const Value& t : tabs.items()) labels = labels.conj(t.get("label"_kw));

  // The chooser stack is in the body whatever the tab, which is what keeps its state; the Session
  // or Settings content is added after it only while chosen.
  std::vector<Element> body = {chooser_stack(chosen_index)};
  if (chosen_index == kSessionTab)
    body.push_back(positioned_fill(padding(Insets::all(16), ctx::session_tab(authority))).with_key("session-tab"_kw));
  if (chosen_index == kSettingsTab)
    body.push_back(
        positioned_fill(
            ctx::settings_tab(Value::map(
                {{"show-title?"_kw, false}, {"mobile?"_kw, false}, {"fill?"_kw, true}, {"authority"_kw, authority}})))
            .with_key("settings-tab"_kw));

  // The handler takes over w here, so nothing later in this function may read it.
  return column(
      {ctx::context_option_image_preparer(),
       ctx::top_nav_tabs(Value::map({{"tabs"_kw, labels},
                                     {"selected-index"_kw, visible_tab_index(tabs, chosen)},
                                     {"on-select"_kw, selection_handler(ScreenContext(node), std::move(w), tabs)}})),
       expanded(stack(std::move(body), Value::map({{"fit"_kw, "expand"_kw}})))},
      Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace

// A stored 2 (Scene) under the collaborative set gives 3. Session belongs to all three role sets,
// so the fallback is a tab the bar can mark.
Value chosen_context_tab(const Value& tabs, const Value& stored_tab_index) {
  return stored_tab_index.is_int() && is_visible_tab(tabs, stored_tab_index) ? stored_tab_index : Value(kSessionTab);
}

Element desktop_session_context_panel(const Value& authority) {
  // Bound before watch_levels is called and held until this function returns, so the watches are
  // set up under the panel's own scope key.
  async::Binding<Value> scope(app::state::connection::subscription_scope,
                              Value::keyword("ui.views.session/desktop-session-context-panel"));
  // Anything but a map, nil included, becomes an empty map: neither role flag is set, and the
  // panel offers Session and Settings only.
  const Value panel_authority = authority.is_map() ? authority : Value::map({});
  return watch_levels({[] { return queries::is_subscribe_to_authenticated(); },
                       [] { return queries::subscribe_to_ui_value("ui/context-tab"_kw, Value(0)); },
                       [] {
                         return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw,
                                                               "desktop-context-panel-visual-style"_kw);
                       },
                       [] { return queries::subscribe_to_catalog_moods(default_moods()); },
                       [] { return queries::subscribe_to_catalog_locations(default_locations()); },
                       [] { return queries::subscribe_to_active_scenes(Value::vector({})); }},
                      [panel_authority](RenderNode& node, const std::vector<Value>& values) {
                        return panel_body(node, panel_authority, values);
                      });
}

}  // namespace zorva::ui::views::session
