#include "app/data/data_structures/customization.h"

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
    return Value();
  }
}

bool is_location_frames_string(const Value& v) {
  return v.is_string() && text::utf16_length(v.as_string()) <= kMaxTextLength &&
         !read_edn_map(v).is_nil();
}

bool is_location_style_override_string(const Value& v) { return is_location_frames_string(v); }

}  // namespace zorva::data_structures::customization
