// The recognition provider indicator: a glyph for the recognizer at work (on the device, hosted)
// or for its failure, a dot while the wake-up detector hears speech, and up to three dots that
// warn of slow partial results, with the status message as tooltip and accessible label. Holds
// no state and writes nothing. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kProviderGlyphSize = 20;
inline constexpr double kWakeDotSize = 7;
inline constexpr double kSlowPartialDotSize = 5;

// The indicator, or the empty element when the status has no glyph (:idle and unknown ones).
// An absent message reads "Speech recognition is preparing."; the slow-partial count reads as 0
// when absent, not a finite number or beyond the integer range, and drops its fraction.
Element asr_provider_indicator(const Value& indicator_status, const Value& status_message,
                               const Value& slow_partial_count, const Value& wake_speech);
// :local devices, :cloud an outlined cloud (both text-secondary), :error an error outline in the
// error colour; the empty element otherwise.
Element asr_provider_glyph(const Value& indicator_status);
// A 7 × 7 success-coloured dot with 3 of space on its left; zero size unless the flag is truthy.
Element wake_vad_dot(const Value& flag);
// min(n, 3) filled places of three.
Element slow_partial_dots(const Value& count);
// A 5 × 5 error-coloured dot with 1 of space left and right and 2 above; zero size unless
// `filled` is exactly true.
Element slow_partial_dot(const Value& filled);

}  // namespace zorva::ui::views::session
