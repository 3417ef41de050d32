// The prompt that points a web user at the play button while playback is paused ("Start your
// adventure!" over a down arrow), the pulsing halo round a play button, and the rule for when
// they show. The rule ends in a build setting that only a web build turns on, so this desktop
// build never shows either; the prompt and the halo stand ready for the panels that ask. Loop
// thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr const char* kWebPlaybackPromptText = "Start your adventure!";
inline constexpr double kWebPromptLift = 90;
inline constexpr double kWebHaloSpread = 6;
inline constexpr int kWebHaloAlpha = 140;

// Whether this is a web build (ZORVA_WEB_BUILD; off here).
bool is_web_build();

// Visible only when can_control is not exactly false, paused is truthy, settled is not exactly
// false and `web_build` holds; the public form asks is_web_build().
bool is_web_playback_prompt_visible_impl(bool web_build, const Value& can_control, const Value& paused,
                                         const Value& settled);
bool is_web_playback_prompt_visible(const Value& can_control, const Value& paused, const Value& settled);

Element web_playback_prompt();

// `child` in a box of size × size (nil: unconstrained) with a halo drawn 6 × scale beyond each
// edge; the halo takes no room of its own.
Element web_playback_halo(Element child, const Value& size, double scale = 1.0);

}  // namespace zorva::ui::views::session
