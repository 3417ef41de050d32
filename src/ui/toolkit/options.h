// Reading the option maps the controls are given, and the one-line label that scales down to fit,
// which several controls share. Loop thread only.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "core/fn.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::options {

// The value itself is the boolean `b` (not merely truthy or falsy).
inline bool exactly(const Value& v, bool b) { return v.is_bool() && v.as_bool() == b; }

// `content` on one line in `style` (a style map), centred in the room it is given, scaled down as
// a whole when wider than that room and never scaled up.
Element one_line_scaled_label(std::string content, Value style);

// A size given in an option map: a finite number of at least 0; anything else is no size.
std::optional<double> extent(const Value& v);

// A finite number as it is; anything else (nil, false, NaN, an infinity, no number) is `fallback`.
inline double finite_or(const Value& v, double fallback) {
  return v.is_number() && std::isfinite(v.as_number()) ? v.as_number() : fallback;
}
// A :scale option: 1.0 unless a finite number is given.
inline double scale_of(const Value& v) { return finite_or(v, 1.0); }

// The plain-text form of a label: nil and false show nothing, anything else its text form.
std::string label_text(const Value& label);

// The elements of a vector, list or set; nothing for nil or a value that is no sequence.
std::span<const Value> elements(const Value& seq);

// `callback` when it is a function value, else nil: an absent or unusable callback leaves its
// control inert instead of failing at the press.
inline Value callable(const Value& callback) { return is_fn(callback) ? callback : Value(); }

}  // namespace zorva::ui::options
