/*
 * Nests one watch per table row; each level adds its row's value to a map that it passes inward,
 * until the innermost level hands the full map to a stateful body. The body first brings the
 * sections' local state in step with those values, then reads that state back and builds one panel
 * per visible category. Handlers change local state through one rebuild callback, which runs their
 * step and marks the body's node, while store changes come in through the watches as a new map.
 * The counters and the last map are statics shared by every showing.
 */
#include "ui/features/session_context_settings_tab.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/data/config.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/features/session_context_appearance.h"
#include "ui/features/session_context_settings_tab_props.h"
#include "ui/features/session_context_settings_tab_speech.h"
#include "ui/features/settings_categories.h"
#include "ui/features/settings_devices.h"
#include "ui/features/settings_sections.h"
#include "ui/features/settings_session_management.h"
#include "ui/features/settings_state.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
using app::styles::color_int;
namespace queries = app::state::queries;
namespace themes = app::styles::themes;

std::uint64_t settings_body_builds = 0;
std::uint64_t settings_subscriptions_opened = 0;
// Never destroyed: it may hold values past the end of main.
Value& last_values() {
  static auto* held = new Value();
  return *held;
}

Value start_column() { return Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}); }

// Called for every visible category at each build of the body, not only for the open one, so the
// props and callbacks of closed panels are made too. Only the speech branch uses
// permission_required and context. A category without a branch here gets an empty box, so a new
// one needs its own case.
Element section_for(const SettingsBuild& b, const Value& category, RenderNode& context, bool permission_required) {
  if (category == "account"_kw) return settings::account_section(account_section_props(b));
  if (category == "speech-recognition"_kw) {
    return speech_section_host(
        SpeechHostValues{b.rebuild, b.view_state, permission_required, b.v("current-user-id"),
                         b.v("listening-readiness"), b.v("microphone-sensitivity-db"), b.v("asr-provider")},
        context.presence());
  }
  if (category == "session-management"_kw)
    return settings::session_management_section(session_management_section_props(b));
  if (category == "customization"_kw) {
    return column(
        {visual_style_switch(), sized_box(std::nullopt, 16), frame_metrics_controls(frame_controls_props(b.values))},
        start_column());
  }
  if (category == "help-feedback"_kw) return settings::help_feedback_section(help_feedback_section_props(b));
  if (category == "admin"_kw) return settings::admin_section(admin_section_props());
  return sized_box(0, 0);
}

Element settings_tab_body(RenderNode& context, const settings::Rebuild& rebuild, const Value& values,
                          const Value& props) {
  ++settings_body_builds;
  last_values() = values;
  // This has to run before view_state() is read into b below: the user, language and name of this
  // build may change the local state, and a copy taken earlier would show the sections the old
  // state until another build.
  settings::sync_settings_local_state(
      Value::map({{"current-user-id"_kw, values.get("current-user-id"_kw)},
                  {"speech-language"_kw, values.get("speech-language"_kw)},
                  {"current-user-display-name"_kw, values.get("current-user-display-name"_kw)}}));
  (void)settings::ensure_speech_microphones_initialized(rebuild, values.get("current-user-id"_kw));
  SettingsBuild b{props, values, settings::view_state(), rebuild};
  // b.view_state was read before this call, so the answer goes to the speech section as an
  // argument of its own. The snapshot passed in is empty when the stored readiness is not a map.
  const bool permission_required = settings::sync_microphone_permission(
      rebuild, values.get("listening-error-message"_kw), stored_input_snapshot(values.get("listening-readiness"_kw)));

  const Value selected = b.view_state.get("selected-category"_kw);
  std::vector<Element> panels;
  if (props.get("show-title?"_kw) != Value(false)) {
    panels.push_back(basics::general::outlined_label(
        Value("Settings"),
        Value::map({{"color"_kw, std::int64_t{0xFFFFFFFF}}, {"size"_kw, kSettingsTitleSize}, {"weight"_kw, 700}})));
  }
  // Only the exact value true counts as admin; nil or a string takes the list for other users. The
  // order of the list is the order of the panels.
  for (const Value& category :
       settings::visible_categories(values.get("current-user-admin?"_kw) == Value(true)).items()) {
    const settings::Rebuild r = rebuild;
    panels.push_back(settings::category_panel(
        Value::map({{"category"_kw, category},
                    {"selected?"_kw, category == selected},
                    {"on-select"_kw, make_fn("select-category",
                                             [r, category](std::span<const Value>) {
                                               (void)settings::select_category(r, category);
                                               return Value();
                                             })},
                    {"body"_kw, section_for(b, category, context, permission_required).value()}})));
  }
  Element version = padding(Insets{0, kSettingsVersionGap, 0, 0},
                            center(basics::general::outlined_label(
                                Value("v" + api::config::current().zorva_app_version),
                                Value::map({{"color"_kw, color_int(themes::text_muted)}, {"size"_kw, 12}}))));
  // Without :fill? nothing here scrolls or expands, and the version is simply the column's last
  // child. In the other layout the version stays outside the scroll view, so it cannot scroll
  // away.
  if (!props.get("fill?"_kw).truthy()) {
    panels.push_back(std::move(version));
    return column(std::move(panels), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
  }
  // The scrollbar is drawn over the content's right edge: the panels keep clear of it.
  const double bar = context.theme().scrollbar.thickness + 2;
  // With a scrollbar 8 thick, bar is 8 + 2 = 10, and the panels end 10 short of the right edge.
  Element scrolled = scroll_view(
      Value::map({}),
      padding(Insets{0, 0, bar, 0},
              column(std::move(panels), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}))));
  return column({expanded(std::move(scrolled)), std::move(version)}, Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

// The body's node: keeps the rebuild callback for as long as it is shown.
class SettingsTabBodyState final : public State {
 public:
  // The callback is copied into handlers and running tasks that can outlive this node, so it holds
  // the raw pointer together with a weak presence and touches the node only while that has not
  // expired. The check comes after the step, so a step that itself takes the tab down is covered
  // too.
  void init() override {
    RenderNode* node = &context();
    std::weak_ptr<const void> presence = node->presence();
    rebuild_ = [node, presence](const settings::Change& step) {
      step();
      if (!presence.expired()) node->mark_needs_build();
    };
  }
  // Values and props are read from the element at each build. A rebuild asked for by a handler
  // thus reuses the values last held, while a changed store value arrives in a new element from
  // the innermost watch.
  Element build() override {
    const Value values = element().prop("values"_kw);
    app::styles::visual_style::sync(values.get("visual-style"_kw));
    return settings_tab_body(context(), rebuild_, values, element().prop("props"_kw));
  }

 private:
  settings::Rebuild rebuild_;
};
const StateKind<SettingsTabBodyState> kSettingsTabBody("settings-tab-body");

// --- the watches -----------------------------------------------------------------------------------

struct SettingsWatched {
  // The key, as a keyword, under which the body and the props functions look the value up;
  // renaming a row without its readers leaves them with nil. It need not match the store
  // attribute: playback-loading-action is read from ui/loading-action.
  const char* name;
  // Opens the row's subscription for its arguments (nil except for the override row).
  std::function<Ref<app::state::Cell>(const Value& args)> subscribe;
  // Set for a row whose subscription takes the held user id. Such a row must stand after
  // current-user-id, because a level sees only the values of the rows before it.
  bool follows_user = false;
};

Ref<app::state::Cell> ui_value(const char* attr, Value default_value, const char* suffix) {
  return queries::subscribe_to_ui_value(Value::keyword(attr), std::move(default_value),
                                        suffix ? Value::keyword(suffix) : Value());
}
Ref<app::state::Cell> session_value(const char* attr, Value default_value) {
  return queries::subscribe_to_current_session_value(Value::keyword(attr), std::move(default_value));
}

// The order is the nesting order: row 0 is the outermost watch, and a change in it passes a new
// map down through all the others. The table does not change after its first use, which lets the
// watch callbacks keep references and indexes into it.
const std::vector<SettingsWatched>& settings_watched() {
  static const std::vector<SettingsWatched> all = {
      {"visual-style",
       [](const Value&) { return ui_value("ui/visual-style", "fancy"_kw, "settings-tab-visual-style"); }},
      {"frame-outer-radius",
       [](const Value&) { return ui_value("ui/frame-outer-radius", 0.0, "settings-tab-frame-outer-radius"); }},
      {"frame-outer-inner-radius",
       [](const Value&) {
         return ui_value("ui/frame-outer-inner-radius", 0.0, "settings-tab-frame-outer-inner-radius");
       }},
      {"frame-inner-radius",
       [](const Value&) { return ui_value("ui/frame-inner-radius", 0.0, "settings-tab-frame-inner-radius"); }},
      {"frame-inset", [](const Value&) { return ui_value("ui/frame-inset", 7.0, "settings-tab-frame-inset"); }},
      {"frame-gap", [](const Value&) { return ui_value("ui/frame-gap", 7.0, "settings-tab-frame-gap"); }},
      {"frame-glass-opacity",
       [](const Value&) { return ui_value("ui/frame-glass-opacity", 18.0, "settings-tab-frame-glass-opacity"); }},
      {"frame-outer-line?",
       [](const Value&) { return ui_value("ui/frame-outer-line?", true, "settings-tab-frame-outer-line"); }},
      {"frame-border-color",
       [](const Value&) { return ui_value("ui/frame-border-color", Value(), "settings-tab-frame-border-color"); }},
      {"frame-fill", [](const Value&) { return ui_value("ui/frame-fill", "glass"_kw, "settings-tab-frame-fill"); }},
      {"playback-transitioning?",
       [](const Value&) { return ui_value("ui/playback-transitioning?", false, "settings-tab-transition"); }},
      {"playback-loading-action",
       [](const Value&) { return ui_value("ui/loading-action", Value(), "settings-tab-playback-loading"); }},
      {"current-user-id", [](const Value&) { return ui_value("ui/current-user-id", Value(), nullptr); }},
      {"current-user-email", [](const Value&) { return ui_value("ui/current-user-email", "", nullptr); }},
      {"current-user-admin?",
       [](const Value&) { return ui_value("ui/current-user-admin?", false, "settings-tab-current-user-admin"); }},
      {"current-user-display-name", [](const Value&) { return queries::subscribe_to_current_user_display_name(); }},
      {"location-style-override",
       [](const Value& user_id) { return queries::subscribe_to_user_location_style_override(user_id); }, true},
      {"speech-language",
       [](const Value&) { return ui_value("ui/speech-language", "en", "settings-tab-speech-language"); }},
      {"microphone-sensitivity-db",
       [](const Value&) {
         return ui_value("ui/microphone-sensitivity-db", -5.0, "settings-tab-microphone-sensitivity");
       }},
      {"asr-provider", [](const Value&) { return queries::subscribe_to_asr_provider("settings-tab-asr-provider"_kw); }},
      {"listening-readiness",
       [](const Value&) { return queries::subscribe_to_listening_readiness("settings-tab-listening-readiness"_kw); }},
      {"listening-error-message",
       [](const Value&) { return ui_value("ui/listening-error-message", Value(), "settings-tab-listening-error"); }},
      {"stream-friendly-mode?",
       [](const Value&) { return session_value("session-context/stream-friendly-mode?", false); }},
      {"prompt-mood-changes?",
       [](const Value&) { return session_value("session-settings/prompt-mood-changes?", false); }},
      {"prompt-location-changes?",
       [](const Value&) { return session_value("session-settings/prompt-location-changes?", false); }},
      {"prompt-scene-changes?",
       [](const Value&) { return session_value("session-settings/prompt-scene-changes?", true); }},
      {"guest-audio-prompts-changes?",
       [](const Value&) { return session_value("session-settings/guest-audio-prompts-changes?", true); }},
      {"show-transcript-analysis-details?",
       [](const Value&) { return session_value("session-settings/show-transcript-analysis-details?", true); }},
      {"mood-change-sensitivity",
       [](const Value&) { return session_value("session-settings/mood-change-sensitivity", 0.75); }},
      {"location-change-sensitivity",
       [](const Value&) { return session_value("session-settings/location-change-sensitivity", 0.75); }},
  };
  return all;
}

// Level `i` watches its row and builds the next level with the row's value added to `held`; the
// last level builds the body.
Element settings_watch_level(std::size_t i, Value held, Value props) {
  // Level 0 starts with an empty map and watches visual-style; level 1 holds that value and
  // watches frame-outer-radius, and so on. With 30 rows, level 30 finds no row left and holds all
  // 30 values.
  if (i == settings_watched().size())
    return Element(kSettingsTabBody, Value::map({{"values"_kw, held}, {"props"_kw, props}}));
  const SettingsWatched& w = settings_watched()[i];
  // Counted from 0, current-user-id is row 12 and the override is row 16, so the id is already in
  // held here. The other rows pass nil, which stays the same from build to build and so gives no
  // cause to subscribe again.
  const Value args = w.follows_user ? held.get("current-user-id"_kw) : Value();
  return watch(
      args,
      [&w](const Value& a) {
        ++settings_subscriptions_opened;
        return w.subscribe(a);
      },
      [i, held, props](RenderNode&, const Value& value) {
        // assoc gives a new map and leaves the captured one as it was, so when this row changes
        // again its new value is added to the same outer values.
        return settings_watch_level(i + 1, held.assoc(Value::keyword(settings_watched()[i].name), value), props);
      });
}

}  // namespace

// Props that are not a map are replaced by an empty one, so the body finds each option absent: the
// title shows and the tab does not fill its height.
Element settings_tab(const Value& props) {
  return settings_watch_level(0, Value::map({}), props.is_map() ? props : Value::map({}));
}

const std::vector<Value>& settings_watched_names() {
  static const std::vector<Value> names = [] {
    std::vector<Value> out;
    for (const SettingsWatched& w : settings_watched()) out.push_back(Value::keyword(w.name));
    return out;
  }();
  return names;
}

// Nil until the body has been built once; afterwards the last map stays, even when the tab is no
// longer shown.
Value settings_tab_last_values() { return last_values(); }

std::uint64_t settings_tab_body_builds() { return settings_body_builds; }
std::uint64_t settings_tab_subscriptions() { return settings_subscriptions_opened; }

}  // namespace zorva::ui::features::session_context
