// One session of the Session tab as a card: the flat model a card is decided from, and the card
// drawn from it (title, host, home and "you are here" marks, the host's inline rename, the main
// action with the delete-or-hide button beside it, and the frame of the session's location).
// Stateless: the tab owns the rename draft, the armed removal and every handler, and rebuilds the
// card when one changes. Loop thread only.
//
// Invariants:
// (1) session_card_model() is a pure function of its two maps; missing keys give defaults and
//     nothing fails.
// (2) Names from the backend or the user are shown as plain text on one line, cut to fit.
// (3) A card without an :action has neither an action row nor a delete-or-hide button.
// (4) An expanded card is its body alone: no frame, no button, the child filling the height left.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

inline constexpr const char* kUntitledSession = "Untitled Session";
inline constexpr const char* kUnspecifiedLocation = "Unspecified";
inline constexpr double kCardPadding = 12;
inline constexpr double kCardGap = 12;
inline constexpr double kHeaderIconSize = 20;
inline constexpr double kTitleSize = 18;

// The host's user id: the :user/id of a map, a text as it is, nil for anything else.
Value host_user_id(const Value& host);

// The value as text (nil: the empty text) without surrounding blanks; nil when nothing is left.
Value present_name(const Value& v);

// The card model of `session` (keys :session/id :session/name :session/host :session/home?
// :session/location, all optional) for `viewer` ({:current-user-id :current-session-id
// :current-user-display-name :host-display-name}): {:session-id :name :location :current?
// :hosted? :renamable? :removal (:delete, :hide or nil) :deletable? :home? :host-display-name}.
Value session_card_model(const Value& session, const Value& viewer);

// The frame map of the location's built-in style; the frame of "Unspecified" for nil and for a
// name that selects no style, so a card always has one.
Value session_card_location_frame(const Value& location);

// The action centred on the row; with a delete-or-hide button, a spacer as wide as the button and
// its gap balances it on the left so the action stays centred on the card.
Element card_action_row(Element action, Element delete_button = Element());

// Props: :model, :action (element), :child (element), :expanded?, :error-message, :name-editing?,
// :name-draft, :rename-loading?, :on-begin-rename [], :on-name-change [text], :on-name-submit [],
// :on-name-cancel [], :on-delete [], :on-delete-timeout [], :delete-armed?, :delete-confirm-seq,
// :delete-loading?, :mobile? (only true: the narrow layout, where the title opens the text-entry
// sheet instead of the inline field, and only the current session's card is framed). Elements
// travel as their Values.
Element session_card(const Value& props);

}  // namespace zorva::ui::features::session_context
