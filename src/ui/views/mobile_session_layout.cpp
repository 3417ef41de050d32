/*
 * Turns one set of watched values into the phone's session screen and supplies the handlers its
 * controls call. A build first gathers a LayoutBasis, then the operations, then the finished
 * pieces in a ScreenParts; the session visual builder keeps those and stacks them into layers each
 * time it delivers a visual. What is open lives in the process-wide cells: a build reads them, the
 * operations write them and ask for a rebuild, and the next build shows the result. The watched
 * settings have to be applied before a build, because the basis reads the current visual style.
 */
#include "ui/views/mobile_session_layout.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/action/transactions_appearance.h"
#include "app/action/transactions_context.h"
#include "app/action/transactions_location_frames.h"
#include "app/action/transactions_playback.h"
#include "app/action/transactions_scene_builder.h"
#include "app/state/queries_playback.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/components/general_mobile.h"
#include "ui/composites/context_option_images.h"
#include "ui/features/prompted_changes.h"
#include "ui/features/session.h"
#include "ui/features/session_context_choosers.h"
#include "ui/features/session_context_mobile.h"
#include "ui/features/session_listen.h"
#include "ui/features/session_prompts.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/views/asr_provider_indicator.h"
#include "ui/views/cinematic_layer.h"
#include "ui/views/context_option_values.h"
#include "ui/views/context_tab_sets.h"
#include "ui/views/mobile_layout_scale.h"
#include "ui/views/mobile_playback_panel.h"
#include "ui/views/session_backdrop.h"
#include "ui/views/session_visuals.h"
#include "ui/views/transcript_section.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace tx = app::state::transactions;
namespace visual_style = app::styles::visual_style;
namespace choosers = features::session_context;
namespace general = components::general;

constexpr double kListenSize = 120;    // the listen button's size at listen scale 1
constexpr double kListenRaise = 32;    // how far it sits above the centre at listen scale 1
constexpr double kIndicatorLeft = 12;  // the speech indicator's place over the selection area
constexpr double kIndicatorTop = 8;

// Gives the same list the open selector shows for that kind, so set_active can check its pictures
// beforehand. An unknown or nil kind gives an empty vector.
Value options_of(const MobileValues& values, const Value& kind) {
  if (kind == "scene"_kw) return mobile_scene_options(values);
  if (kind == "location"_kw) return values.catalog_locations;
  if (kind == "mood"_kw) return values.catalog_moods;
  return Value::vector({});
}

// The option at `index`, or nothing when the index is no position of `options`.
std::optional<Value> option_at(const Value& options, const Value& index) {
  if (!index.is_int() || !options.is_sequential()) return std::nullopt;
  const std::int64_t i = index.as_int();
  // The range is checked while the index is still signed, since a negative one would become a huge
  // position in the cast. With three options 0 to 2 pass, and -1 and 3 give nothing.
  if (i < 0 || i >= static_cast<std::int64_t>(options.count())) return std::nullopt;
  return options.nth(static_cast<std::size_t>(i));
}

// Wraps a one-argument handler as a function value the toolkit can call. A call without arguments
// passes nil on, further arguments are dropped, and the result is nil whatever the handler does.
Value with_one(const char* name, std::function<void(const Value&)> fn) {
  return make_fn(name, [fn = std::move(fn)](std::span<const Value> args) {
    fn(args.empty() ? Value() : args[0]);
    return Value();
  });
}

}  // namespace

// The cells are made on the first call and last until the process ends, so a reference to them
// stays good in handlers that outlive the build that made them.
MobilePanelCells& mobile_panel_cells() {
  static MobilePanelCells cells;
  return cells;
}

bool is_mobile_selection_allowed(const Value& authority, const Value& kind) {
  // A user with control who is not the host may open moods and locations but not scenes; without
  // control the answer is no for each kind, host or not.
  return authority.get("can-control?"_kw).truthy() && (authority.get("host?"_kw).truthy() || kind != "scene"_kw);
}

Value mobile_active_selector(const Value& authority, const Value& list) {
  return list.truthy() && is_mobile_selection_allowed(authority, list) ? list : Value();
}

// Because "No Scene" comes first, an index here is one more than the scene's place in
// active_scenes: 0 is no scene, 1 the first active one. The list, the selected index and the
// selection handler must therefore use this list and not active_scenes.
Value mobile_scene_options(const MobileValues& values) { return with_no_scene_option(values.active_scenes); }

bool is_mobile_playback_transitioning(const MobileValues& values) {
  return features::session::is_playback_transitioning(values.playback_transitioning, values.loading_action);
}

MobileLayoutOps mobile_layout_ops(const Value& authority, const MobileValues& values, ScreenContext screen,
                                  RebuildFn rebuild) {
  // The rebuild belongs to the layout's node: once that has left the screen nothing is asked of it.
  const auto redo = [screen, rebuild] {
    if (screen.shown() && rebuild) rebuild();
  };
  // The handlers capture this by reference. It names the static cells and not a local object, so
  // the capture outlives this call; a copy would leave their writes unseen by the next build.
  MobilePanelCells& cells = mobile_panel_cells();
  MobileLayoutOps ops;
  // The list and the other panel are cleared even when this press closes the panel, which keeps at
  // most one thing open. The flag is flipped from the live cell, not from the value at build time,
  // so two presses before a rebuild cancel out.
  ops.toggle_settings = [&cells, redo] {
    cells.list = Value();
    cells.session_open = false;
    cells.settings_open = !cells.settings_open;
    redo();
  };
  ops.toggle_session = [&cells, redo] {
    cells.list = Value();
    cells.settings_open = false;
    cells.session_open = !cells.session_open;
    redo();
  };
  ops.close_settings = [&cells, redo] {
    cells.settings_open = false;
    redo();
  };
  ops.close_session = [&cells, redo] {
    cells.session_open = false;
    redo();
  };
  ops.close_list = [&cells, redo] {
    cells.list = Value();
    redo();
  };
  // The list this build shows, not the raw cell: a list that is open in the cell but no longer
  // allowed counts as closed when a tap is compared with it.
  const Value active = mobile_active_selector(authority, cells.list);
  // A tap either closes the shown list, opens another at once, or opens it when its pictures are
  // ready. With moods showing, a tap on :mood closes them and a tap on :location switches over.
  // Authority and values are copies from this build, so the tap is judged by what the user was
  // looking at.
  ops.set_active = [&cells, redo, authority, values, screen, active](const Value& kind) {
    const Value options = options_of(values, kind);
    cells.settings_open = false;
    cells.session_open = false;
    // A kind that is not allowed lands here too, so such a tap clears whatever list was open
    // instead of leaving it.
    if (!is_mobile_selection_allowed(authority, kind) || kind == active) {
      cells.list = Value();
    } else if (composites::general::is_context_option_images_ready(options)) {
      cells.list = kind;
    } else {
      (void)composites::general::reveal_context_choice(screen, options, [&cells, redo, kind] {
        cells.list = kind;
        redo();
        return Value();
      });
    }
    // Runs after each of the three branches. Even when the list has to wait for its pictures, the
    // side panels have just been closed and that must show; the waiting callback asks for a
    // rebuild of its own once it sets the cell.
    redo();
  };
  // The handlers keep these copies, so an index is looked up in the same lists this build handed
  // to the selection list, even if the catalog changes before the tap.
  const Value moods = values.catalog_moods, locations = values.catalog_locations, scenes = mobile_scene_options(values);
  // The three selection handlers submit and do nothing else: they leave the cells alone and ask
  // for no rebuild. Closing the list is a separate step, close_list, which the list gets as its
  // :on-select.
  ops.on_mood_select = [moods](const Value& index) {
    if (const auto mood = option_at(moods, index)) (void)tx::submit_mood_selection(*mood);
  };
  ops.on_location_select = [locations](const Value& index) {
    if (const auto location = option_at(locations, index)) (void)tx::submit_location_selection(*location);
  };
  // Moods and locations are submitted as they stand in their lists; a scene option goes through
  // scene_selection_value first, since this list also holds the "No Scene" entry.
  ops.on_scene_select = [scenes](const Value& index) {
    if (const auto scene = option_at(scenes, index)) (void)tx::submit_scene_selection(scene_selection_value(*scene));
  };
  return ops;
}

void apply_mobile_session_settings(const MobileValues& values) {
  // Has to precede the build, since layout_basis and the playback panel ask is_fancy() instead of
  // taking the style as an argument.
  visual_style::sync(values.visual_style);
  tx::apply_user_visual_style(values.user_id, values.user_visual_style);
  // The host's frames win whenever there is a host id, so a guest gets the frame the host chose
  // for the location; the user's own serve when there is none.
  const Value frames_owner = values.host_user_id.truthy() ? values.host_user_id : values.user_id;
  (void)tx::apply_user_location_frame(frames_owner, values.session_location, values.location_frames,
                                      values.location_style_override);
}

namespace {

// What a build works out before it places anything.
struct LayoutBasis {
  double scale = 1;                              // mobile_layout_scale of the screen
  double listen_scale = 1;                       // mobile_listen_button_scale of the screen
  std::optional<MobilePlaybackMetrics> metrics;  // the fancy style's only
  Value scenes;                                  // the scene list's options
  bool transitioning = false;
  Value can_control;
  Value scene_enabled;     // only the host chooses scenes
  MobilePanelCells cells;  // as they stand at the start of the build
  Value active;            // the open list when it is allowed
  Value mood_index, location_index, scene_index;
};

// Later fields build on earlier ones: the metrics need the scale, the active list needs the copied
// cells, and the scene index needs the scene list. Keep that order when adding to it.
LayoutBasis layout_basis(const Value& authority, const QSizeF& size, const MobileValues& values) {
  LayoutBasis b;
  b.scale = mobile_layout_scale(size);
  b.listen_scale = mobile_listen_button_scale(size);
  // The full screen width goes in because the metrics take off the panel's margin and pad
  // themselves. They include the fancy margin, so for another style they stay empty and the list
  // gets no placement from them.
  if (visual_style::is_fancy()) b.metrics = mobile_playback_metrics(size.width(), b.scale);
  b.scenes = mobile_scene_options(values);
  b.transitioning = is_mobile_playback_transitioning(values);
  b.can_control = authority.get("can-control?"_kw);
  b.scene_enabled = authority.get("host?"_kw);
  // A copy, so the pieces of this build agree on what is open; the handlers go on writing to the
  // live cells.
  b.cells = mobile_panel_cells();
  b.active = mobile_active_selector(authority, b.cells.list);
  b.mood_index = option_index(values.catalog_moods, values.session_mood, values.selected_mood);
  b.location_index = option_index(values.catalog_locations, values.session_location, values.selected_location);
  // Looked up in the list with "No Scene" in front, so that the index marks the right row there.
  b.scene_index = option_index(b.scenes, values.session_scene, values.selected_scene_name);
  return b;
}

// The open selection list's props.
Value selection_list_props(const LayoutBasis& b, const MobileValues& values, const MobileLayoutOps& ops) {
  // The list stays on screen during a playback change but is disabled. Each kind has its own
  // handler, and :on-select closes the list as a step apart from submitting.
  Value props = Value::map({{"active-selector"_kw, b.active},
                            {"moods"_kw, values.catalog_moods},
                            {"locations"_kw, values.catalog_locations},
                            {"scenes"_kw, b.scenes},
                            {"selected-mood"_kw, b.mood_index},
                            {"selected-location"_kw, b.location_index},
                            {"selected-scene"_kw, b.scene_index},
                            {"selected-scene-name"_kw, values.selected_scene_name},
                            {"scene-moods"_kw, values.scene_moods},
                            {"scene-locations"_kw, values.scene_locations},
                            {"scene-enabled?"_kw, b.scene_enabled},
                            {"disabled?"_kw, b.transitioning},
                            {"on-mood-select"_kw, with_one("mobile-mood-select", ops.on_mood_select)},
                            {"on-location-select"_kw, with_one("mobile-location-select", ops.on_location_select)},
                            {"on-scene-select"_kw, with_one("mobile-scene-select", ops.on_scene_select)},
                            {"on-select"_kw, action_fn("mobile-close-list", ops.close_list)}});
  // These are the playback panel's own figures: its content stands in by edge, and the selectors
  // fill a band of side_width at its right. At screen width 800 and scale 1 that is 24 and 276.48.
  // In another style the props are left out altogether, not set to nil.
  if (b.metrics)
    props = props.assoc("right-inset"_kw, b.metrics->edge)
                .assoc("side-width"_kw, b.metrics->bands.side_width)
                .assoc("layout-scale"_kw, b.scale);
  return props;
}

// The playback panel's selection tiles: the panel asks for them with a width and its scale.
Value selection_controls(const LayoutBasis& b, const MobileValues& values, const MobileLayoutOps& ops) {
  // Control and transition are passed as two separate flags: :enabled? follows can-control?, while
  // :interactive? turns false during a playback change even for a user who has control.
  const Value tile_props = Value::map({{"moods"_kw, values.catalog_moods},
                                       {"locations"_kw, values.catalog_locations},
                                       {"scenes"_kw, b.scenes},
                                       {"selected-mood"_kw, b.mood_index},
                                       {"selected-location"_kw, b.location_index},
                                       {"selected-scene"_kw, b.scene_index},
                                       {"active-selector"_kw, b.active},
                                       {"scene-enabled?"_kw, b.scene_enabled},
                                       {"on-toggle"_kw, with_one("mobile-set-active", ops.set_active)},
                                       {"enabled?"_kw, b.can_control},
                                       {"interactive?"_kw, !b.transitioning}});
  // Width and scale are known no sooner than the panel's layout, so they are added at the call, in
  // the order bands_row passes them. The captured props stay unchanged and serve the next call as
  // well; a missing argument becomes nil.
  return make_fn("mobile-selection-controls", [tile_props](std::span<const Value> a) {
    return choosers::mobile_context_selection_dropdown_buttons(
               tile_props.assoc("width"_kw, a.size() > 0 ? a[0] : Value())
                   .assoc("scale"_kw, a.size() > 1 ? a[1] : Value()))
        .value();
  });
}

// The playback panel's menu button: the panel asks for it with its scale.
Value menu_control(const LayoutBasis& b, const MobileLayoutOps& ops) {
  const Value toggle_settings = action_fn("mobile-toggle-settings", ops.toggle_settings);
  // The open flag is fixed when the function is made. A press changes the cell and asks for a
  // rebuild, and the rebuild makes a new function with the new flag.
  return make_fn("mobile-menu-control", [open = b.cells.settings_open, toggle_settings](std::span<const Value> a) {
    const Value scale = a.empty() ? Value() : a[0];
    return general::mobile_menu_button(
               Value::map({{"open?"_kw, open}, {"on-press"_kw, toggle_settings}, {"scale"_kw, scale}}))
        .value();
  });
}

Element speech_indicator(const Value& asr_lifecycle) {
  // Nil and false both fall back to :idle, so the indicator has a status before the lifecycle
  // reports one; the other three values go through as they are, nil included.
  const Value status =
      asr_lifecycle.get("indicator-status"_kw).truthy() ? asr_lifecycle.get("indicator-status"_kw) : "idle"_kw;
  return asr_provider_indicator(status, asr_lifecycle.get("status-message"_kw),
                                asr_lifecycle.get("slow-partial-count"_kw),
                                asr_lifecycle.get("wake-vad-speech-active?"_kw));
}

// The listen button, sized and raised by the listen scale.
Element listen_control(double listen_scale) {
  // A negative y moves the button up. Size and raise share one scale and so keep their proportion:
  // at 0.5 the button is 60 wide and sits 32 × 0.5 = 16 above its place.
  return translate(QPointF(0, -kListenRaise * listen_scale),
                   features::session::listen_button(Value::map({{"size"_kw, kListenSize * listen_scale}})));
}

// The left side sheet with its scrim, while open.
std::vector<Element> settings_panel(const Value& authority, const LayoutBasis& b, const MobileLayoutOps& ops) {
  // While closed there is no layer at all, so main_content adds nothing over the screen for it.
  if (!b.cells.settings_open) return {};
  return choosers::mobile_settings_panel(
      Value::map({{"on-dismiss"_kw, action_fn("mobile-close-settings", ops.close_settings)},
                  {"authority"_kw, authority},
                  {"on-open-scene-builder"_kw, action_fn("mobile-open-scene-builder", [close = ops.close_settings] {
                     // The panel is closed first because settings_open outlives the view: left
                     // set, the sheet would still be open when the user comes back from the scene
                     // builder.
                     close();
                     (void)tx::open_scene_builder();
                   })}}));
}

// The right side sheet with its scrim, while open.
std::vector<Element> session_panel(const Value& authority, const LayoutBasis& b, const MobileLayoutOps& ops) {
  if (!b.cells.session_open) return {};
  return choosers::mobile_session_panel(Value::map(
      {{"on-dismiss"_kw, action_fn("mobile-close-session", ops.close_session)}, {"authority"_kw, authority}}));
}

// Everything a build prepares, for the layers it makes whenever the session visual changes.
struct ScreenParts {
  // Held by value, since the callback that owns it runs again for later visuals, after the build
  // has returned. The layer functions take it as const and copy elements out, so one set serves
  // any number of visuals.
  Value authority;
  double scale = 1;
  bool session_open = false;
  std::function<void()> toggle_session;
  Value list_props, menu_control, selection_controls;
  Element indicator, listen;
  std::vector<Element> settings_layers, session_layers;
  Value cinematic, credits_state;
  Value can_control;
  bool prompted = false;
};

// The transcript, the selection area with the speech indicator over its corner, the playback
// panel; over them the session button and the open side sheets.
Element main_content(const ScreenParts& p, const Value& visual) {
  // The selection area is the expanded child and takes the height that the transcript and the
  // playback panel leave. The indicator comes after the list in its stack and so lies over it.
  Element main_column = column(
      {transcript_section(Value(), true, p.scale),
       expanded(stack({choosers::mobile_context_selection_list(p.list_props), positioned(Edges{.left = kIndicatorLeft,
                                                                                               .top = kIndicatorTop,
                                                                                               .right = std::nullopt,
                                                                                               .bottom = std::nullopt,
                                                                                               .width = std::nullopt,
                                                                                               .height = std::nullopt},
                                                                                         p.indicator)},
                      Value::map({{"fit"_kw, "expand"_kw}}))),
       mobile_playback_control_panel(Value::map({{"menu-control"_kw, p.menu_control},
                                                 {"selection-controls"_kw, p.selection_controls},
                                                 {"playback-visual"_kw, visual},
                                                 {"authority"_kw, p.authority}}))},
      Value::map({{"cross-align"_kw, "stretch"_kw}}));
  const Value session_button = Value::map({{"open?"_kw, p.session_open},
                                           {"on-press"_kw, action_fn("mobile-toggle-session", p.toggle_session)},
                                           {"scale"_kw, p.scale}});
  // Later entries lie on top: the button covers the column, and an open sheet with its scrim
  // covers the button. The two sheet vectors can both be appended without a check because the
  // cells let at most one be non-empty.
  std::vector<Element> main{positioned_fill(std::move(main_column)), general::mobile_session_button(session_button)};
  main.insert(main.end(), p.settings_layers.begin(), p.settings_layers.end());
  main.insert(main.end(), p.session_layers.begin(), p.session_layers.end());
  return stack(std::move(main), Value::map({{"fit"_kw, "expand"_kw}}));
}

// The backdrop and its listen button, the main content or in cinematic mode the credits.
void add_normal_layers(std::vector<Element>& layers, const ScreenParts& p, const Value& visual) {
  const bool on = p.cinematic.truthy();
  // The mode to set is fixed from this build's value, on giving false and off giving true, so a
  // second double tap before the next build asks for the same mode again and does not undo the
  // first.
  const Value double_tap = action_fn("mobile-cinematic-toggle", [on] { (void)tx::set_cinematic_mode(Value(!on)); });
  // Without control the handler is nil, so a single tap changes no image; the double tap stays
  // available to everyone, as it is made without asking for control.
  const Value single_tap =
      p.can_control.truthy() ? action_fn("mobile-next-image", [] { (void)tx::cycle_next_image(); }) : Value();
  // The listen button is placed once in either mode: inside the backdrop normally, and in
  // cinematic mode in a centred layer of its own above the backdrop, where the backdrop gets an
  // empty element in its place.
  layers.push_back(session_backdrop(on ? Element() : p.listen, visual, double_tap, single_tap));
  if (on) layers.push_back(positioned_fill(center(p.listen)));
  // Main content and credits are both built in either mode and handed over together with the mode,
  // so the animated layer has the two sides to move between.
  layers.push_back(positioned_fill(
      animated_cinematic_layer(p.cinematic, main_content(p, visual), cinematic_credits(p.credits_state))));
}

// The backdrop under the scrim and the prompt with the proposed changes.
void add_prompted_layers(std::vector<Element>& layers, const ScreenParts& p, const Value& visual) {
  // No tap handlers and no listen button here: while the proposed changes are shown the backdrop
  // is just a picture. The scrim must come between it and the prompt, or it would dim the prompt
  // too.
  layers.push_back(session_backdrop(Element(), visual));
  layers.push_back(positioned_fill(features::prompted_changes::prompted_changes_scrim()));
  layers.push_back(positioned_fill(features::prompted_changes::prompted_changes_prompt(p.authority)));
}

Element screen_layers(const ScreenParts& p, const Value& visual) {
  std::vector<Element> layers;
  // The prompted layers replace the normal ones outright, so the transcript, the selection list
  // and the playback panel are absent until the proposed changes are dealt with.
  if (p.prompted) {
    add_prompted_layers(layers, p, visual);
  } else {
    add_normal_layers(layers, p, visual);
  }
  // In both modes: the lost-microphone prompt, the option pictures' preparer (zero-sized at the
  // top left) and the inactivity banner along the top.
  layers.push_back(positioned_fill(features::session::input_endpoint_loss_prompt()));
  layers.push_back(
      positioned(Edges{.left = 0, .top = 0, .right = std::nullopt, .bottom = std::nullopt, .width = 0, .height = 0},
                 choosers::context_option_image_preparer()));
  // Added last, so it lies over the prompts as well. Pinned left, right and top with no height
  // given, it spans the width and is as tall as its content.
  layers.push_back(positioned(
      Edges{.left = 0, .top = 0, .right = 0, .bottom = std::nullopt, .width = std::nullopt, .height = std::nullopt},
      features::session::inactivity_notice_banner()));
  return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));
}

}  // namespace

Element mobile_session_layout(const Value& authority, RenderNode& context, const RebuildFn& rebuild,
                              const MobileValues& values) {
  // Ties the handlers to this layout's node; the operations ask it whether the screen is still
  // shown before they rebuild.
  const ScreenContext screen(context);
  const LayoutBasis basis = layout_basis(authority, context.media().size, values);
  const MobileLayoutOps ops = mobile_layout_ops(authority, values, screen, rebuild);
  ScreenParts parts;
  parts.authority = authority;
  parts.scale = basis.scale;
  parts.session_open = basis.cells.session_open;
  parts.toggle_session = ops.toggle_session;
  parts.list_props = selection_list_props(basis, values, ops);
  parts.menu_control = menu_control(basis, ops);
  parts.selection_controls = selection_controls(basis, values, ops);
  parts.indicator = speech_indicator(values.asr_lifecycle);
  parts.listen = listen_control(basis.listen_scale);
  parts.settings_layers = settings_panel(authority, basis, ops);
  parts.session_layers = session_panel(authority, basis, ops);
  parts.cinematic = values.cinematic_mode;
  parts.credits_state = values.playback_state;
  parts.can_control = basis.can_control;
  // Both are needed: a user without control keeps the normal screen even while changes are
  // pending.
  parts.prompted = values.pending_changes_shown.truthy() && basis.can_control.truthy();
  // The parts are moved into the callback, so nothing may use them after this point. A new visual
  // reruns the layering alone; basis, operations and pieces are made anew when the layout itself
  // is built again.
  return session_visual_builder(
      values.session_image, values.session_id,
      [parts = std::move(parts)](RenderNode&, const Value& visual) { return screen_layers(parts, visual); });
}

}  // namespace zorva::ui::views::session
