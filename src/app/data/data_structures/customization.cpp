/*
 * Turns loosely typed or stored customization values into complete, bounded ones. Text goes
 * through read_edn_map, each frame through normalize_frame, and the encoders print only what the
 * parsers return, so stored text has been normalized first. Unusable input mostly becomes nil, a
 * default or a dropped entry.
 */
#include "app/data/data_structures/customization.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/data/util/text_forms.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/text.h"

namespace zorva::data_structures::customization {

bool is_visual_style(const Value& v) { return v == "simple"_kw || v == "fancy"_kw; }

Value read_edn_map(const Value& v) {
  if (!v.is_string()) return Value();
  try {
    Value first = edn::read_first(v.as_string());
    return first.is_map() ? first : Value();
  } catch (const Error&) {
    // Only Error means unreadable text here; other exceptions reach the caller.
    return Value();
  }
}

bool is_location_frames_string(const Value& v) {
  // The length is tested before the parse, so text over the limit is never parsed.
  return v.is_string() && text::utf16_length(v.as_string()).value() <= kMaxTextLength && !read_edn_map(v).is_nil();
}

bool is_location_style_override_string(const Value& v) { return is_location_frames_string(v); }

namespace {

// Key, default, low, high of the numbers of a frame.
struct FrameNumber {
  Value key;
  double fallback;
  double low;
  double high;
};

const std::array<FrameNumber, 6>& frame_numbers() {
  // Each default lies within its own range, so clamping leaves it unchanged.
  static const std::array<FrameNumber, 6> numbers = {{
      {"outer"_kw, 0.0, 0.0, 24.0},
      {"inset"_kw, 7.0, 4.0, 16.0},
      {"inner"_kw, 0.0, 0.0, 24.0},
      {"step"_kw, 0.0, 0.0, 24.0},
      {"gap"_kw, 7.0, 0.0, 12.0},
      {"opacity"_kw, 18.0, 0.0, 50.0},
  }};
  return numbers;
}

// A map as it is, else the map read from a text (nil when there is none).
Value map_or_read(const Value& v) { return v.is_map() ? v : read_edn_map(v); }

}  // namespace

const Value& visual_styles() {
  static const Value v = Value::set({"simple"_kw, "fancy"_kw}).make_immortal();
  return v;
}

const Value& border_names() {
  static const Value v =
      Value::set({"black"_kw, "blue"_kw, "gold"_kw, "gray"_kw, "green"_kw, "purple"_kw, "red"_kw, "white"_kw})
          .make_immortal();
  return v;
}

std::string token(const Value& v) {
  std::string t = util::lower_case(v.is_keyword() ? std::string(v.name()) : util::str(v));
  // Lets the text ":gold" and the keyword :gold give the same token; only one colon is removed.
  if (!t.empty() && t.front() == ':') t.erase(0, 1);
  return t;
}

Value normalize_visual_style(const Value& v) {
  const std::string t = token(v);
  return t == "simple" || t == "current" ? "simple"_kw : "fancy"_kw;
}

double clamp_double(const Value& x, double fallback, double low, double high) {
  // NaN is no number for a frame: it would pass both bounds and reach the painter.
  const double d = x.is_number() && !std::isnan(x.as_number()) ? x.as_number() : fallback;
  // For :gap, 20 becomes 12, while the text "20" is no number and gives the default 7.
  return std::clamp(d, low, high);
}

Value normalize_fill(const Value& v) { return token(v) == "slate" ? "slate"_kw : "glass"_kw; }

Value normalize_location_name(const Value& v) {
  const std::string s = v.is_keyword() ? std::string(v.name()) : util::str(v);
  const std::string_view name = util::trim_unicode_white_space(s);
  return name.empty() ? Value() : Value(name);
}

Value normalize_frame(const Value& m) {
  if (!m.is_map()) return Value();
  Value border;
  if (const Value b = m.get("border"_kw); b.is_keyword()) {
    // A keyword is taken as it stands, whereas text is lower-cased first: "Gold" becomes :gold and
    // is kept, but the keyword :Gold fails the border_names test below and is dropped.
    border = b;
  } else if (!b.is_nil() && !util::str(b).empty()) {
    border = Value::keyword(token(b));
  }
  const Value* fill_set = m.find("fill-set?"_kw);
  // Only a real boolean counts; the text "true" leaves the fill off.
  const bool has_fill = fill_set && fill_set->is_bool() && fill_set->as_bool();
  const Value* outer_line = m.find("outer-line?"_kw);
  // The opposite default from the fill: a missing or non-boolean value draws the line.
  const bool draws_outer_line = !(outer_line && outer_line->is_bool() && !outer_line->as_bool());

  MapBuilder frame;
  frame.assoc("fill-set?"_kw, has_fill);
  for (const FrameNumber& n : frame_numbers()) {
    frame.assoc(n.key, clamp_double(m.get(n.key), n.fallback, n.low, n.high));
  }
  frame.assoc("outer-line?"_kw, draws_outer_line);
  if (has_fill) frame.assoc("fill"_kw, normalize_fill(m.get("fill"_kw)));
  if (border_names().contains(border)) frame.assoc("border"_kw, border);
  return std::move(frame).build();
}

Value parse_location_frames(const Value& v) {
  MapBuilder frames;
  for (const MapEntry& e : map_or_read(v).entries()) {
    Value name = normalize_location_name(e.key);
    Value frame = normalize_frame(e.val);
    if (!name.is_nil() && !frame.is_nil()) frames.assoc(std::move(name), std::move(frame));
  }
  return std::move(frames).build();
}

std::string encode_location_frames(const Value& v) { return edn::print(parse_location_frames(v)); }

Value parse_location_style_override(const Value& v) {
  const Value m = map_or_read(v);
  // An empty map must stop here, since normalize_frame would turn it into a full frame of
  // defaults, and that would count as an override.
  if (m.is_nil() || m.empty()) return Value();
  return normalize_frame(m);
}

std::string encode_location_style_override(const Value& v) {
  const Value frame = parse_location_style_override(v);
  // "{}" reads back as no override, so the absence survives being stored.
  return edn::print(frame.is_nil() ? Value::map() : frame);
}

}  // namespace zorva::data_structures::customization
