#include "ui/views/context_option_values.h"

#include "ui/features/session_context_choosers.h"

namespace zorva::ui::views::session {

namespace choosers = features::session_context;

const Value& default_moods() { return choosers::default_moods(); }

const Value& default_locations() { return choosers::default_locations(); }

namespace {

Value position_of(const Value& options, const Value& wanted) {
  if (!(options.is_vector() || options.is_list())) return Value(0);
  std::int64_t i = 0;
  for (const Value& option : options.items()) {
    if (option == wanted) return Value(i);
    ++i;
  }
  return Value(0);
}

}  // namespace

// Unlike the choosers' own rule, a value that is not found marks the first option, not the
// fallback's: the fallback only stands in for a missing value.
Value option_index(const Value& options, const Value& value, const Value& fallback) {
  if (value.is_int()) return value;
  if (value.is_nil()) return fallback.is_int() ? fallback : position_of(options, fallback);
  return position_of(options, value);
}

Value scene_selection_value(const Value& scene_name) { return choosers::scene_selection_value(scene_name); }

}  // namespace zorva::ui::views::session
