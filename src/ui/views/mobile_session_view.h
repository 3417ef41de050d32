// The phone's session screen: the 27 live values it watches before anything is laid out, and the
// layout they feed (mobile_session_layout.h). The root screen shows it only on a phone layout,
// which this desktop build never takes; it is mounted directly at a phone's size instead. Loop
// thread only.
//
// The watches form one chain, outermost first; each subscribes when first shown, under the
// view's subscription scope, and keeps its subscription while the view stays, so a change of
// value k rebuilds watches k to 27 and the layout without subscribing again. The exceptions:
// the host's location frames and style override (19, 20) follow the pair (signed-in user, host)
// and subscribe anew when either changes; the user's stored style (21) follows the signed-in
// user. The last watch builds the layout inside a stateful builder, whose rebuild function lets
// the layout's own panel toggles rebuild the layout alone.
#pragma once

#include <array>
#include <functional>

#include "core/value.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

// The watched values, value N at index N − 1.
inline constexpr std::size_t kMobileWatchCount = 27;
using MobileValues = std::array<Value, kMobileWatchCount>;
inline const Value& value_of(const MobileValues& v, std::size_t n) { return v[n - 1]; }

// :ui.views.session/mobile-session-view, the scope the watches subscribe under.
const Value& mobile_session_view_scope();

using MobileLayout =
    std::function<Element(const Value& authority, RenderNode& context, const RebuildFn& rebuild, const MobileValues& values)>;

// The screen for the current user's authority map.
Element mobile_session_view(const Value& authority);
// The same chain over another layout (tests watch what reaches it).
Element mobile_session_view_with(const Value& authority, MobileLayout layout);

}  // namespace zorva::ui::views::session
