#include "ui/views/mobile_session_layout.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/state/queries_playback.h"
#include "app/state/transactions_appearance.h"
#include "app/state/transactions_context.h"
#include "app/state/transactions_location_frames.h"
#include "app/state/transactions_playback.h"
#include "app/state/transactions_scene_builder.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/components/general_internal.h"
#include "ui/components/general_mobile.h"
#include "ui/composites/context_option_images.h"
#include "ui/features/session.h"
#include "ui/views/context_option_values.h"
#include "ui/views/context_tab_sets.h"
#include "ui/features/session_context_choosers.h"
#include "ui/features/session_context_mobile.h"
#include "ui/features/session_listen.h"
#include "ui/features/session_prompts.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/features/prompted_changes.h"
#include "ui/views/asr_provider_indicator.h"
#include "ui/views/cinematic_layer.h"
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

Value v(const MobileValues& values, std::size_t n) { return value_of(values, n); }

Value options_of(const MobileValues& values, const Value& kind) {
  if (kind == "scene"_kw) return mobile_scene_options(values);
  if (kind == "location"_kw) return v(values, 4);
  if (kind == "mood"_kw) return v(values, 3);
  return Value::vector({});
}

// The option at `index`, or nothing when the index is no position of `options`.
std::optional<Value> option_at(const Value& options, const Value& index) {
  if (!index.is_int() || !options.is_sequential()) return std::nullopt;
  const std::int64_t i = index.as_int();
  if (i < 0 || i >= static_cast<std::int64_t>(options.count())) return std::nullopt;
  return options.nth(static_cast<std::size_t>(i));
}

Value with_one(const char* name, std::function<void(const Value&)> fn) {
  return make_fn(name, [fn = std::move(fn)](std::span<const Value> args) {
    fn(args.empty() ? Value() : args[0]);
    return Value();
  });
}

}  // namespace

MobilePanelCells& mobile_panel_cells() {
  static MobilePanelCells cells;
  return cells;
}

bool is_mobile_selection_allowed(const Value& authority, const Value& kind) {
  return authority.get("can-control?"_kw).truthy() && (authority.get("host?"_kw).truthy() || kind != "scene"_kw);
}

Value mobile_active_selector(const Value& authority, const Value& list) {
  return list.truthy() && is_mobile_selection_allowed(authority, list) ? list : Value();
}

Value mobile_scene_options(const MobileValues& values) { return with_no_scene_option(v(values, 5)); }

bool is_mobile_playback_transitioning(const MobileValues& values) {
  return features::session::is_playback_transitioning(v(values, 26), v(values, 27));
}

MobileLayoutOps mobile_layout_ops(const Value& authority, const MobileValues& values, ScreenContext screen, RebuildFn rebuild) {
  // The rebuild belongs to the layout's node: once that has left the screen nothing is asked of it.
  const auto redo = [screen, rebuild] {
    if (screen.shown() && rebuild) rebuild();
  };
  MobilePanelCells& cells = mobile_panel_cells();
  MobileLayoutOps ops;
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
  const Value active = mobile_active_selector(authority, cells.list);
  ops.set_active = [&cells, redo, authority, values, screen, active](const Value& kind) {
    const Value options = options_of(values, kind);
    cells.settings_open = false;
    cells.session_open = false;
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
    redo();
  };
  const Value moods = v(values, 3), locations = v(values, 4), scenes = mobile_scene_options(values);
  ops.on_mood_select = [moods](const Value& index) {
    if (const auto mood = option_at(moods, index)) (void)tx::submit_mood_selection(*mood);
  };
  ops.on_location_select = [locations](const Value& index) {
    if (const auto location = option_at(locations, index)) (void)tx::submit_location_selection(*location);
  };
  ops.on_scene_select = [scenes](const Value& index) {
    if (const auto scene = option_at(scenes, index)) (void)tx::submit_scene_selection(scene_selection_value(*scene));
  };
  return ops;
}

Element mobile_session_layout(const Value& authority, RenderNode& context, const RebuildFn& rebuild, const MobileValues& values) {
  // The style and frame of the signed-in user (or the host) apply before anything is laid out.
  visual_style::sync(v(values, 1));
  const Value user = v(values, 17), host_user = v(values, 18);
  tx::apply_user_visual_style(user, v(values, 21));
  (void)tx::apply_user_location_frame(host_user.truthy() ? host_user : user, v(values, 15), v(values, 19), v(values, 20));

  const ScreenContext screen(context);
  const QSizeF size = context.media().size;
  const double scale = mobile_layout_scale(size);
  const double listen_scale = mobile_listen_button_scale(size);
  std::optional<MobilePlaybackMetrics> metrics;
  if (visual_style::is_fancy()) metrics = mobile_playback_metrics(size.width(), scale);
  const Value scenes = mobile_scene_options(values);
  const bool transitioning = is_mobile_playback_transitioning(values);
  const Value host = authority.get("host?"_kw);
  const Value can_control = authority.get("can-control?"_kw);
  const Value scene_enabled = host;  // only the host chooses scenes
  const MobilePanelCells cells = mobile_panel_cells();
  const Value active = mobile_active_selector(authority, cells.list);
  const Value mood_index = option_index(v(values, 3), v(values, 14), v(values, 11));
  const Value location_index = option_index(v(values, 4), v(values, 15), v(values, 12));
  const Value scene_index = option_index(scenes, v(values, 16), v(values, 13));
  const MobileLayoutOps ops = mobile_layout_ops(authority, values, screen, rebuild);

  const Value set_active = with_one("mobile-set-active", ops.set_active);
  Value list_props = Value::map({{"active-selector"_kw, active},
                                 {"moods"_kw, v(values, 3)},
                                 {"locations"_kw, v(values, 4)},
                                 {"scenes"_kw, scenes},
                                 {"selected-mood"_kw, mood_index},
                                 {"selected-location"_kw, location_index},
                                 {"selected-scene"_kw, scene_index},
                                 {"selected-scene-name"_kw, v(values, 13)},
                                 {"scene-moods"_kw, v(values, 23)},
                                 {"scene-locations"_kw, v(values, 24)},
                                 {"scene-enabled?"_kw, scene_enabled},
                                 {"disabled?"_kw, transitioning},
                                 {"on-mood-select"_kw, with_one("mobile-mood-select", ops.on_mood_select)},
                                 {"on-location-select"_kw, with_one("mobile-location-select", ops.on_location_select)},
                                 {"on-scene-select"_kw, with_one("mobile-scene-select", ops.on_scene_select)},
                                 {"on-select"_kw, action_fn("mobile-close-list", ops.close_list)}});
  if (metrics)
    list_props = list_props.assoc("right-inset"_kw, metrics->edge)
                     .assoc("side-width"_kw, metrics->bands.side_width)
                     .assoc("layout-scale"_kw, scale);
  const Value tile_props = Value::map({{"moods"_kw, v(values, 3)},
                                       {"locations"_kw, v(values, 4)},
                                       {"scenes"_kw, scenes},
                                       {"selected-mood"_kw, mood_index},
                                       {"selected-location"_kw, location_index},
                                       {"selected-scene"_kw, scene_index},
                                       {"active-selector"_kw, active},
                                       {"scene-enabled?"_kw, scene_enabled},
                                       {"on-toggle"_kw, set_active},
                                       {"enabled?"_kw, can_control},
                                       {"interactive?"_kw, !transitioning}});
  const Value toggle_settings = action_fn("mobile-toggle-settings", ops.toggle_settings);
  const Value menu_control = make_fn("mobile-menu-control", [open = cells.settings_open, toggle_settings](std::span<const Value> a) {
    return general::mobile_menu_button(Value::map({{"open?"_kw, open}, {"on-press"_kw, toggle_settings}, {"scale"_kw, a.empty() ? Value() : a[0]}}))
        .value();
  });
  const Value selection_controls = make_fn("mobile-selection-controls", [tile_props](std::span<const Value> a) {
    return choosers::mobile_context_selection_dropdown_buttons(
               tile_props.assoc("width"_kw, a.size() > 0 ? a[0] : Value()).assoc("scale"_kw, a.size() > 1 ? a[1] : Value()))
        .value();
  });

  const Value status = v(values, 25);
  const Value indicator_status = status.get("indicator-status"_kw).truthy() ? status.get("indicator-status"_kw) : "idle"_kw;
  Element indicator = asr_provider_indicator(indicator_status, status.get("status-message"_kw), status.get("slow-partial-count"_kw),
                                             status.get("wake-vad-speech-active?"_kw));
  Element listen = translate(QPointF(0, -32 * listen_scale),
                             features::session::listen_button(Value::map({{"size"_kw, 120 * listen_scale}})));

  std::vector<Element> settings_layers, session_layers;
  if (cells.settings_open) {
    const Value close_settings = action_fn("mobile-close-settings", ops.close_settings);
    settings_layers = choosers::mobile_settings_panel(Value::map(
        {{"on-dismiss"_kw, close_settings},
         {"authority"_kw, authority},
         {"on-open-scene-builder"_kw, action_fn("mobile-open-scene-builder", [close = ops.close_settings] {
            close();
            (void)tx::open_scene_builder();
          })}}));
  }
  if (cells.session_open)
    session_layers = choosers::mobile_session_panel(
        Value::map({{"on-dismiss"_kw, action_fn("mobile-close-session", ops.close_session)}, {"authority"_kw, authority}}));

  const Value cinematic = v(values, 9);
  const bool prompted = v(values, 10).truthy() && can_control.truthy();
  const Value image = v(values, 7);
  return session_visual_builder(image, v(values, 6), [=](RenderNode&, const Value& visual) {
    Element main_column = column(
        {transcript_section(Value(), true, scale),
         expanded(stack({choosers::mobile_context_selection_list(list_props),
                         positioned(Edges{.left = 12, .top = 8, .right = std::nullopt, .bottom = std::nullopt, .width = std::nullopt, .height = std::nullopt},
                                    indicator)},
                        Value::map({{"fit"_kw, "expand"_kw}}))),
         mobile_playback_control_panel(Value::map({{"menu-control"_kw, menu_control},
                                                   {"selection-controls"_kw, selection_controls},
                                                   {"playback-visual"_kw, visual},
                                                   {"authority"_kw, authority}}))},
        Value::map({{"cross-align"_kw, "stretch"_kw}}));
    std::vector<Element> main{positioned_fill(std::move(main_column)),
                              general::mobile_session_button(Value::map(
                                  {{"open?"_kw, cells.session_open}, {"on-press"_kw, action_fn("mobile-toggle-session", ops.toggle_session)}, {"scale"_kw, scale}}))};
    main.insert(main.end(), settings_layers.begin(), settings_layers.end());
    main.insert(main.end(), session_layers.begin(), session_layers.end());
    Element main_content = stack(std::move(main), Value::map({{"fit"_kw, "expand"_kw}}));

    std::vector<Element> layers;
    if (!prompted) {
      const bool on = cinematic.truthy();
      const Value double_tap = action_fn("mobile-cinematic-toggle", [on] { (void)tx::set_cinematic_mode(Value(!on)); });
      const Value single_tap = can_control.truthy() ? action_fn("mobile-next-image", [] { (void)tx::cycle_next_image(); }) : Value();
      layers.push_back(session_backdrop(on ? Element() : listen, visual, double_tap, single_tap));
      if (on) layers.push_back(positioned_fill(center(listen)));
      layers.push_back(positioned_fill(animated_cinematic_layer(cinematic, main_content, cinematic_credits(v(values, 8)))));
    } else {
      layers.push_back(session_backdrop(Element(), visual));
      layers.push_back(positioned_fill(features::prompted_changes::prompted_changes_scrim()));
      layers.push_back(positioned_fill(features::prompted_changes::prompted_changes_prompt(authority)));
    }
    layers.push_back(positioned_fill(features::session::input_endpoint_loss_prompt()));
    layers.push_back(positioned(Edges{.left = 0, .top = 0, .right = std::nullopt, .bottom = std::nullopt, .width = 0, .height = 0},
                                choosers::context_option_image_preparer()));
    layers.push_back(positioned(Edges{.left = 0, .top = 0, .right = 0, .bottom = std::nullopt, .width = std::nullopt, .height = std::nullopt},
                                features::session::inactivity_notice_banner()));
    return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));
  });
}

}  // namespace zorva::ui::views::session
