/*
 * Sorts a role's audio targets into routes and endpoints, gathers from the whole list the two
 * facts that a default route's subtitle may need, and turns each target into an option map. The
 * selection and pairing functions then work on those maps alone, by their flags and device names,
 * without going back to the targets. Endpoint titles and the name of the system default share one
 * label parser, which first drops a trailing native id and then splits at the first bracket.
 * Nothing is kept between calls.
 */
#include "app/api/audio/device_state.h"

#include "app/data/util/text_forms.h"
#include "app/state/audio_targets.h"

namespace zorva::api::audio::device_state {
namespace {

using namespace literals;
using zorva::audio::asRoute;

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

std::vector<std::string> device_names(const AudioTargetRef& target) {
  return targets::device_names(target).value_or(std::vector<std::string>{});
}

// A target without a label shows its key. The empty text is left for one that has neither, which
// options_for_role has already dropped.
std::string display_label(const AudioTargetRef& target) {
  if (auto label = target_label(target)) return *label;
  return target_key(target).value_or("");
}

std::optional<std::string> device_names_line(const AudioTargetRef& target) {
  std::vector<std::string> names = device_names(target);
  if (names.empty()) return std::nullopt;
  std::string line;
  for (const std::string& n : names) {
    if (!line.empty()) line += ", ";
    line += n;
  }
  return line;
}

// Nil when the target reports no name list, an empty vector when the list is empty;
// bluetooth_pairing finds no common name in either case.
Value bluetooth_device_names(const AudioTargetRef& target) {
  const std::optional<std::vector<std::string>> names = targets::bluetooth_device_names(target);
  if (!names) return Value();
  std::vector<Value> items(names->begin(), names->end());
  return Value::vector(std::move(items));
}

bool is_active(const AudioTargetRef& target) { return targets::is_active(target); }

Value target_option(const AudioTargetRef& target, const std::string& title,
                    const std::optional<std::string>& subtitle) {
  // A target is a route or an endpoint, so :playing-route? and :default-endpoint? exclude each
  // other. The default route gets neither flag, even while it is active.
  const bool route = asRoute(target) != nullptr;
  return Value::map({{"selection-id"_kw, opt(target_key(target))},
                     {"title"_kw, title},
                     {"subtitle"_kw, opt(subtitle)},
                     {"label"_kw, opt(target_label(target))},
                     {"playing-route?"_kw, route && is_active(target) && !is_default_route(target)},
                     {"default-route?"_kw, is_default_route(target)},
                     {"default-endpoint?"_kw, !route && target->isSystemDefault()},
                     {"bluetooth?"_kw, is_bluetooth(target)},
                     {"bluetooth-device-names"_kw, bluetooth_device_names(target)},
                     {"persistable?"_kw, is_persistable(target)}});
}

std::string playing_route_line(const AudioTargetRef& route) {
  std::string line = "Playing on " + display_label(route);
  std::vector<std::string> names = device_names(route);
  // A route labelled "Headset" whose first device is also "Headset" reads "Playing on Headset";
  // with "Buds" as first device it reads "Playing on Headset: Buds".
  if (!names.empty() && names.front() != display_label(route)) line += ": " + names.front();
  return line;
}

// An ordinary route lists its devices. A system default one takes the most telling source there
// is: the default endpoint's label, else the playing route, else just the statement that it
// follows the default.
Value route_option(AudioRole role, const std::optional<std::string>& default_endpoint_label,
                   const AudioTargetRef& playing_route, const AudioTargetRef& route) {
  std::optional<std::string> subtitle;
  if (!route->isSystemDefault()) {
    subtitle = device_names_line(route).value_or("Available system route");
  } else if (default_endpoint_label) {
    // display_name prefers the bracket's content: "Microphone (USB Desk)" shows as "Current system
    // default: USB Desk".
    subtitle = "Current system default: " + display_name(*default_endpoint_label);
  } else if (!playing_route) {
    subtitle = "Follows the system default " + std::string(zorva::audio::audioRoleName(role));
  } else {
    subtitle = playing_route_line(playing_route);
  }
  return target_option(route, display_label(route), subtitle);
}

Value endpoint_option(const AudioTargetRef& endpoint) {
  if (auto line = device_names_line(endpoint)) return target_option(endpoint, display_label(endpoint), line);
  // Without device names the label itself is split: "Microphone (USB Desk)" gives the title "USB
  // Desk" and the subtitle "Microphone". The option's :label keeps the full text.
  Value parts = display_parts(display_label(endpoint));
  if (parts.contains("details"_kw))
    return target_option(endpoint, std::string(parts.get("details"_kw).as_string()),
                         std::string(parts.get("label"_kw).as_string()));
  return target_option(endpoint, std::string(parts.get("label"_kw).as_string()), std::nullopt);
}

// `open` is the index of a "(" and counts as depth 1 already. In "A (b (c)) d" with open 2, the
// ")" at 7 only lowers the depth from 2 to 1 and the one at 8 is the match. Nullopt when the text
// ends before that.
std::optional<std::size_t> matching_close_index(const std::string& s, std::size_t open) {
  int depth = 1;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode_white_space(s)); }

bool flag(const Value& option, const Value& key) { return option.get(key) == Value(true); }

}  // namespace

std::optional<std::string> target_key(const AudioTargetRef& target) { return targets::target_key(target); }

std::optional<std::string> target_label(const AudioTargetRef& target) { return targets::target_label(target); }

bool is_persistable(const AudioTargetRef& target) { return targets::is_persistable(target); }

bool is_bluetooth(const AudioTargetRef& target) { return targets::is_bluetooth(target); }

bool is_default_route(const AudioTargetRef& target) { return targets::is_default_route(target); }

Value options_for_role(AudioRole role, const std::vector<AudioTargetRef>& targets) {
  std::vector<AudioTargetRef> routes;
  std::vector<AudioTargetRef> endpoints;
  for (const AudioTargetRef& t : targets) {
    // Without a key the option would have no :selection-id to be chosen by.
    if (!target_key(t)) continue;
    if (asRoute(t)) {
      if (t->selectable()) routes.push_back(t);
    } else {
      endpoints.push_back(t);
    }
  }
  std::optional<std::string> default_endpoint_label;
  for (const AudioTargetRef& e : endpoints) {
    if (!e->isSystemDefault()) continue;
    // A default endpoint without a label leaves the value empty, and the search goes on to the
    // next one.
    if ((default_endpoint_label = target_label(e))) break;
  }
  // The default route is passed over here because this value serves its own subtitle, which would
  // otherwise name the route itself.
  AudioTargetRef playing_route;
  for (const AudioTargetRef& r : routes) {
    if (r->isActive() && !is_default_route(r)) {
      playing_route = r;
      break;
    }
  }
  std::vector<Value> options;
  for (const AudioTargetRef& r : routes)
    options.push_back(route_option(role, default_endpoint_label, playing_route, r));
  for (const AudioTargetRef& e : endpoints) options.push_back(endpoint_option(e));
  return Value::vector(std::move(options));
}

std::string remove_trailing_native_id(const std::string& s) {
  const std::size_t open = s.rfind('(');
  const std::size_t close = s.rfind(')');
  if (open == std::string::npos || close == std::string::npos || open > close) return s;
  const std::string inner = trimmed(std::string_view(s).substr(open + 1, close - open - 1));
  // "Mic (USB)" has no colon and "Mic (Line: 2)" has a space inside, so both stay whole. `inner`
  // is trimmed first, so spaces next to the brackets do not count.
  if (inner.find(':') == std::string::npos || inner.find(' ') != std::string::npos) return s;
  return trimmed(std::string_view(s).substr(0, open));
}

Value display_parts(const std::string& text_in) {
  // The id has to go first: "Microphone (USB Desk) (id:4f2a)" then splits into label "Microphone"
  // and details "USB Desk". Text after the matching bracket lands in neither part.
  const std::string s = remove_trailing_native_id(text_in);
  const std::size_t open = s.find('(');
  if (open != std::string::npos) {
    if (auto close = matching_close_index(s, open)) {
      return Value::map({{"label"_kw, trimmed(std::string_view(s).substr(0, open))},
                         {"details"_kw, trimmed(std::string_view(s).substr(open + 1, *close - open - 1))}});
    }
  }
  return Value::map({{"label"_kw, s}});
}

std::string display_name(const std::string& text_in) {
  Value parts = display_parts(text_in);
  return std::string(parts.get(parts.contains("details"_kw) ? "details"_kw : "label"_kw).as_string());
}

Value default_option(const Value& options) {
  if (!options.is_sequential()) return Value();
  for (const Value& o : options.items())
    if (flag(o, "default-route?"_kw)) return o;
  return Value();
}

Value effective_option(const Value& option, const Value& options) {
  if (!flag(option, "default-route?"_kw) || !options.is_sequential()) return option;
  // Two separate passes, so that a default endpoint late in the list still wins over a playing
  // route listed before it.
  for (const Value& o : options.items())
    if (flag(o, "default-endpoint?"_kw)) return o;
  for (const Value& o : options.items())
    if (flag(o, "playing-route?"_kw)) return o;
  return option;
}

Value bluetooth_pairing(const Value& a, const Value& b) {
  if (!flag(a, "bluetooth?"_kw) || !flag(b, "bluetooth?"_kw)) return Value();
  const Value names_a = a.get("bluetooth-device-names"_kw);
  const Value names_b = b.get("bluetooth-device-names"_kw);
  if (names_a.is_sequential() && names_b.is_sequential()) {
    for (const Value& nb : names_b.items())
      for (const Value& na : names_a.items())
        if (na == nb) return "same-device"_kw;
  }
  // Also the answer when either side has no name list, so it means "no common name found" and not
  // "known to be different".
  return "other-device"_kw;
}

Value system_default_output_pairing(const Value& option, const Value& other) {
  // The default route does not say which device the system picks, hence only a possibility. The
  // order of arguments matters: the Bluetooth option comes first.
  if (flag(option, "bluetooth?"_kw) && flag(other, "default-route?"_kw)) return "possible-same-device"_kw;
  return Value();
}

}  // namespace zorva::api::audio::device_state
