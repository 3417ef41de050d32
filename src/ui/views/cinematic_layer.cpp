/*
 * Draws either the session's normal content or the cinematic layer, as the given flag says, and
 * hands the choice to one animated switcher. The mode is not kept here: Escape and the close
 * button share one function value that calls the transaction clearing it, and the change shows
 * when the layer is built again with the new flag. The credits are built separately from the
 * playback state.
 */
#include "ui/views/cinematic_layer.h"

#include "app/action/transactions_appearance.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/features/session.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/animated.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace tx = app::state::transactions;

namespace {

// One caption line: kept on one line and cut at the area's edge rather than wrapped.
Element credit_line(std::string line, const Value& style) {
  return text(std::move(line), Value::map({{"style"_kw, app::styles::styles::on_image_text(style)},
                                           {"max-lines"_kw, 1},
                                           {"ellipsis"_kw, false},
                                           {"soft-wrap"_kw, false},
                                           {"align"_kw, "center"_kw}}));
}

}  // namespace

Element animated_cinematic_layer(const Value& cinematic, Element normal_content, Element cinematic_content) {
  Element shown;
  // The branches carry different keys, which is how the switcher tells a change of mode from a
  // rebuild within the same mode. Giving both the same key would lose the cross-fade.
  if (cinematic.truthy()) {
    // Sets the mode to false rather than toggling it, so a second call cannot turn it back on.
    const Value leave =
        make_fn("exit-cinematic-mode", [](std::span<const Value>) { return tx::set_cinematic_mode(Value(false)); });
    // Escape leaves cinematic mode as the close button does.
    shown = escape_scope(leave, stack({positioned_fill(cinematic_close_button(leave)),
                                       positioned_fill(std::move(cinematic_content))},
                                      Value::map({{"fit"_kw, "expand"_kw}})))
                .with_key("cinematic"_kw);
  } else {
    // The infinite size makes the normal content fill the area, as the expanding stack does for
    // the other branch.
    shown = sized_box(kInfinity, kInfinity, std::move(normal_content)).with_key("normal"_kw);
  }
  return animated_switcher(std::move(shown), kCinematicCrossfade, "ease-in-out-cubic"_kw);
}

Element cinematic_close_button(const Value& action) {
  Decoration circle;
  // QColor::fromRgba reads 0xAARRGGBB and keeps the alpha: 0x99 is 153 of 255, or 60 percent
  // opaque. Building the QColor straight from the number would ignore the alpha.
  circle.fill = QColor::fromRgba(kCinematicCloseFill);
  circle.circle = true;
  // The action is captured by value because the press comes after this function has returned. A
  // value that is not a function makes the press do nothing, and the action's own result is
  // dropped.
  const Value pressed = make_fn("cinematic-close", [action](std::span<const Value>) {
    if (is_fn(action)) call_fn(action, {});
    return Value();
  });
  // Horizontal 1 and vertical -1 mean the top right corner; the insets run left, top, right,
  // bottom.
  return align(
      Alignment{1, -1},
      padding(Insets{0, kCinematicCloseInset, kCinematicCloseInset, 0},
              decorated_box(circle, icon_button(Value::map({{"icon"_kw, "close"},
                                                            {"color"_kw, static_cast<std::int64_t>(0xFFFFFFFF)},
                                                            {"tooltip"_kw, "Exit cinematic mode"},
                                                            {"on-pressed"_kw, pressed}})))
                  .with_key("ui.views.session/cinematic-exit"_kw)));
}

std::string cinematic_art_line(const Value& playback_state) {
  const Value artist = playback_state.get("current-image-artist"_kw);
  if (!artist.truthy()) return "<artist name>";
  // A string is shown as it stands; any other truthy value goes through display_label.
  return artist.is_string() ? std::string(artist.as_string()) : app::styles::visual_style::display_label(artist);
}

Element cinematic_credits(const Value& playback_state) {
  // The column takes its minimum height, so the pair of lines rests on the bottom padding instead
  // of spreading over the area.
  return align(Alignment{0, 1},
               padding(Insets{kCreditsSidePadding, 0, kCreditsSidePadding, kCreditsBottomPadding},
                       column({credit_line(features::session::track_line(playback_state),
                                           Value::map({{"size"_kw, 13}, {"weight"_kw, 600}})),
                               credit_line(cinematic_art_line(playback_state), Value::map({{"size"_kw, 12}}))},
                              Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}))));
}

}  // namespace zorva::ui::views::session
