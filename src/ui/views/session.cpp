/*
 * Builds the desktop session view as a chain of nested watches, each storing its value in a copy
 * of one array and handing that copy to the next. session() assembles the chain from the inside
 * out, so at build time data runs from watch 1 down to content(). There the style and location
 * frame are applied, the session visual is resolved, the available area is measured, and layers()
 * stacks the result. The geometry comes from session_layout(), which depends on nothing but its
 * four arguments.
 */
#include "ui/views/session.h"

#include <algorithm>
#include <array>

#include "app/action/transactions_appearance.h"
#include "app/action/transactions_location_frames.h"
#include "app/action/transactions_playback.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_pending_context.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "app/state/subscriptions.h"
#include "app/styles/visual_style.h"
#include "core/async_dynamic.h"
#include "core/fn.h"
#include "ui/features/prompted_changes.h"
#include "ui/features/session_listen.h"
#include "ui/features/session_prompts.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"
#include "ui/views/cinematic_layer.h"
#include "ui/views/desktop_context_panel.h"
#include "ui/views/playback_control_panel.h"
#include "ui/views/session_backdrop.h"
#include "ui/views/session_visuals.h"
#include "ui/views/transcript_section.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace visual_style = app::styles::visual_style;
using app::state::Cell;

namespace {

// Indexed by the 1-based watch number, hence thirteen slots for twelve watches; slot 0 stays zero.
std::array<std::uint64_t, 13> subscriptions_opened{};

// Watch `n` over the cell `subscribe` gives for `args`, counted.
Element counted_watch(int n, Value args, std::function<Ref<Cell>(const Value&)> subscribe, WatchBuild build) {
  return watch(
      std::move(args),
      [n, subscribe = std::move(subscribe)](const Value& a) {
        ++subscriptions_opened[n];
        return subscribe(a);
      },
      std::move(build));
}

double clamp_to(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

// The values of the twelve watches, in order (index 0 is watch 1).
using Watched = std::array<Value, 12>;

// The user whose location frames apply: the host, else the signed-in user.
const Value& frames_owner(const Watched& w) { return w[7].is_nil() ? w[6] : w[7]; }

// Captured by value in the nested builders, which can run after session() has returned. A negative
// width can still be in here; session_layout() turns it into 0.
struct ViewInput {
  Value authority;
  double panel_width = 0;
};

Element right_clear(double right_inset, Element child) {
  return positioned(Edges{0, 0, right_inset, 0, {}, {}}, std::move(child));
}

// The transcript takes the inset as an argument while the playback panel is padded by it. The
// expanded empty box takes up the spare height and so pushes the panel to the foot.
Element normal_content(const Watched& w, const Value& visual, const Value& authority, const SessionLayout& l) {
  return column(
             {transcript_section(w[0], false, 1.0, l.right_inset).with_key("transcript"_kw), expanded(sized_box(0, 0)),
              padding(Insets{0, 0, l.right_inset, 0},
                      playback_control_panel(Value::map(
                          {{"compact?"_kw, l.compact}, {"playback-visual"_kw, visual}, {"authority"_kw, authority}})))
                  .with_key("playback-panel"_kw)},
             Value::map({{"cross-align"_kw, "stretch"_kw}}))
      .with_key("normal-content"_kw);
}

Element layers(const Watched& w, const Value& visual, const ViewInput& in, double width, double height) {
  const SessionLayout l = session_layout(width, height, in.panel_width, visual_style::is_fancy());
  const bool controller = in.authority.get("can-control?"_kw).truthy();
  const bool cinematic = w[3].truthy();
  // Needs both pending changes and control rights, so a user who can't control the session keeps
  // the normal content and the listen button while changes are pending.
  const bool prompted = w[4].truthy() && controller;
  // Cinematic mode holds back the scrim and the prompt, but `prompted` alone still removes the
  // listen button and the normal content.
  const bool prompt_shown = prompted && !cinematic;

  // The target mode is fixed at build time, so calling the handler twice before the next build
  // writes the same mode twice instead of flipping back.
  const Value double_tap = make_fn(
      "toggle-cinematic-mode", [on = !cinematic](std::span<const Value>) { return tx::set_cinematic_mode(Value(on)); });
  const Value single_tap = controller ? make_fn("next-image",
                                                [](std::span<const Value>) {
                                                  (void)tx::cycle_next_image();
                                                  return Value();
                                                })
                                      : Value();
  Element listen =
      prompted
          ? Element()
          : features::session::listen_button(Value::map({{"size"_kw, l.listen_size}})).with_key("listen-button"_kw);

  std::vector<Element> out;
  // Push order is stacking order: what is pushed later lies above. Every layer has its own key
  // because the separator, panel and prompt come and go and shift the positions of the layers
  // after them.
  out.push_back(session_backdrop(std::move(listen), visual, double_tap, single_tap, Value(l.right_inset))
                    .with_key("backdrop"_kw));
  Element normal = prompted ? Element() : normal_content(w, visual, in.authority, l);
  out.push_back(positioned_fill(animated_cinematic_layer(w[3], std::move(normal),
                                                         right_clear(l.right_inset, cinematic_credits(w[2]))))
                    .with_key("cinematic-layer"_kw));
  if (l.separator)
    out.push_back(
        positioned(Edges{{}, 0, l.panel, 0, 1, {}}, colored_box(app::styles::qcolor(visual_style::border_subtle())))
            .with_key("panel-separator"_kw));
  if (l.panel > 0)
    out.push_back(positioned(Edges{{}, 0, 0, 0, l.panel, {}},
                             visual_style::context_panel(desktop_session_context_panel(in.authority)))
                      .with_key("context-panel"_kw));
  if (prompt_shown) {
    out.push_back(positioned_fill(features::prompted_changes::prompted_changes_scrim()).with_key("prompt-scrim"_kw));
    out.push_back(right_clear(l.right_inset, features::prompted_changes::prompted_changes_prompt(in.authority))
                      .with_key("prompt"_kw));
  }
  out.push_back(
      right_clear(l.right_inset, features::session::input_endpoint_loss_prompt()).with_key("endpoint-loss"_kw));
  out.push_back(positioned(Edges{0, 0, l.right_inset, {}, {}, {}}, features::session::inactivity_notice_banner())
                    .with_key("inactivity-banner"_kw));
  return stack(std::move(out), Value::map({{"fit"_kw, "expand"_kw}}));
}

// The twelfth watch's content.
Element content(const Watched& w, const ViewInput& in) {
  // The style is the signed-in user's own, whereas the frame belongs to the host if there is one:
  // with user u and host h, w[10] is applied for u, but w[8] and w[9] for h.
  tx::apply_user_visual_style(w[6], w[10]);
  (void)tx::apply_user_location_frame(frames_owner(w), w[5], w[8], w[9]);
  return session_visual_builder(w[1], w[0], [w, in](RenderNode&, const Value& visual) {
    return layout_builder([w, in, visual](RenderNode&, const Constraints& c) {
      // An unbounded side counts as 0; with both unbounded the layout is compact and the listen
      // size is its minimum, 120.
      const double width = c.has_bounded_width() ? c.max_w : 0;
      const double height = c.has_bounded_height() ? c.max_h : 0;
      return layers(w, visual, in, width, height);
    });
  });
}

using Level = std::function<Element(const Watched&)>;

// Watch `n` (1-based) without arguments of its own, storing its value and going on with `next`.
Level plain(int n, std::function<Ref<Cell>()> subscribe, Level next) {
  return [n, subscribe = std::move(subscribe), next = std::move(next)](const Watched& outer) {
    return counted_watch(
        n, Value(), [subscribe](const Value&) { return subscribe(); },
        [n, outer, next](RenderNode&, const Value& v) {
          // Works on a copy, because this builder can run again for a new value and must then
          // start from the same outer values.
          Watched w = outer;
          w[n - 1] = v;
          return next(w);
        });
  };
}

// Watch `n` over `subscribe(args(w))`: subscribes again when its arguments change.
Level renewing(int n, std::function<Value(const Watched&)> args, std::function<Ref<Cell>(const Value&)> subscribe,
               Level next) {
  // The arguments are computed from `outer`, so `args` can use only slots filled by watches
  // further out; the others are still nil.
  return [n, args = std::move(args), subscribe = std::move(subscribe), next = std::move(next)](const Watched& outer) {
    return counted_watch(n, args(outer), subscribe, [n, outer, next](RenderNode&, const Value& v) {
      Watched w = outer;
      w[n - 1] = v;
      return next(w);
    });
  };
}

}  // namespace

SessionLayout session_layout(double width, double height, double panel_width, bool fancy) {
  SessionLayout l;
  l.panel = panel_width > 0 ? panel_width : 0;
  l.separator = l.panel > 0 && !fancy;
  l.right_inset = l.separator ? l.panel + 1 : l.panel;
  l.free_width = std::max(0.0, width - l.right_inset);
  // Strictly less, so exactly 760 is still wide. For 1200 × 720 with a 360 panel in the simple
  // style, the inset is 361, the free width 839 and the listen size 5/18 of 720, which is 200. At
  // 1100 wide only 739 remain: the layout is compact, and 0.24 × 720 = 172.8 is cut to 160.
  l.compact = l.free_width < kCompactFreeWidth;
  l.listen_size = l.compact ? clamp_to(0.24 * height, 120, 160) : clamp_to(5.0 / 18.0 * height, 160, 220);
  return l;
}

Element session(const Value& authority, std::optional<double> panel_width) {
  async::Binding<Value> scope(app::state::connection::subscription_scope, Value::keyword("ui.views.session/session"));
  // An authority that is not a map becomes an empty one, so "can-control?" reads as nil and the
  // user gets no controller features.
  const ViewInput in{authority.is_map() ? authority : Value::map({}), panel_width.value_or(0)};
  // Holds both ids, not just the resulting owner, so a change of user renews watches 9 and 10 even
  // when the host remains the owner.
  const auto owner_pair = [](const Watched& w) { return Value::vector({w[6], w[7]}); };
  // Must choose the same owner as frames_owner(), since content() applies the values subscribed to
  // here to that owner.
  const auto owner_of_pair = [](const Value& pair) { return pair.nth(1).is_nil() ? pair.nth(0) : pair.nth(1); };

  // Each assignment wraps the level before it, so the last one assigned is the outermost. Watches
  // 9 to 11 take their arguments from w[6] and w[7]; watches 7 and 8 must therefore be wrapped
  // around them, or those slots would still be nil.
  Level level = [in](const Watched& w) { return content(w, in); };
  level = plain(
      12,
      [] {
        return queries::subscribe_to_ui_value("ui/frame-border-color"_kw, Value(), "desktop-session-frame-border"_kw);
      },
      level);
  level = renewing(
      11, [](const Watched& w) { return w[6]; },
      [](const Value& user) { return queries::subscribe_to_user_visual_style(user); }, level);
  level = renewing(
      10, owner_pair,
      [owner_of_pair](const Value& p) { return queries::subscribe_to_user_location_style_override(owner_of_pair(p)); },
      level);
  level = renewing(
      9, owner_pair,
      [owner_of_pair](const Value& p) { return queries::subscribe_to_user_location_frames(owner_of_pair(p)); }, level);
  level = plain(
      8, [] { return queries::subscribe_to_current_session_host_user_id(); }, level);
  level = plain(
      7, [] { return queries::subscribe_to_ui_value("ui/current-user-id"_kw, Value(), "desktop-session-user"_kw); },
      level);
  level = plain(
      6, [] { return queries::subscribe_to_session_location(Value()); }, level);
  level = plain(
      5, [] { return queries::is_subscribe_to_show_actionable_pending_context_changes(); }, level);
  level = plain(
      4,
      [] { return queries::subscribe_to_ui_value("ui/cinematic-mode?"_kw, Value(false), "desktop-cinematic-mode"_kw); },
      level);
  level = plain(
      3, [] { return queries::subscribe_to_session_playback_state(); }, level);
  level = plain(
      2, [] { return queries::subscribe_to_current_session_image("session-view-desktop"_kw); }, level);
  level = plain(
      1, [] { return queries::subscribe_to_current_session_id(); }, level);
  return level(Watched{}).with_key(Value::keyword("ui.views.session/session"));
}

std::uint64_t session_view_subscriptions(int n) {
  return n >= 1 && n <= 12 ? subscriptions_opened[static_cast<std::size_t>(n)] : 0;
}

}  // namespace zorva::ui::views::session
