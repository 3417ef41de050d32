// The live transcript section of the session screen: the strip that types out the last five
// messages of the current session (stored and still-recognized lines alike) and, on the desktop,
// the button that opens the session history and the recognition provider indicator below the
// strip. It watches the session's transcripts, the two live-line cells and the run snapshot, and
// keeps no state of its own (the typewriter's cells hold the animation). Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kTranscriptStripMinHeight = 112;
inline constexpr std::uint32_t kTranscriptStripFill = 0x7A0B0F16;

// `props` is accepted and not read. The desktop form draws at scale 1.0 whatever `scale` says and
// keeps `right_inset` free at the right; the mobile form scales and ignores the inset.
Element transcript_section(const Value& props = Value(), bool mobile = false, double scale = 1.0,
                           double right_inset = 0.0);
// A 20-unit long-receipt glyph in text-secondary, tooltip "Open session history"; a press calls
// `on_press` (a function value) with no argument.
Element transcript_history_button(const Value& on_press);
// The mobile strip: the fill and 16 × scale of margin round a three-line box.
Element mobile_transcript_container(const Value& transcripts, double scale);

}  // namespace zorva::ui::views::session
