#include "app/api/audio/device_state.h"

#include <algorithm>

#include "app/data/util/text_forms.h"

namespace zorva::api::audio::device_state {

namespace {

namespace t = targets;

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode_white_space(s)); }

Value text_value(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

Value names_value(const std::optional<std::vector<std::string>>& names) {
  if (!names) return Value();
  VectorBuilder out;
  for (const std::string& name : *names) out.conj(Value(name));
  return std::move(out).build();
}

bool flag(const Value& option, const char* key) { return option.get(Value::keyword(key)).truthy(); }

}  // namespace

Value display_label(const AudioTargetRef& target) {
  if (std::optional<std::string> label = t::target_label(target)) return Value(*label);
  return text_value(t::target_key(target));
}

Value device_names_line(const AudioTargetRef& target) {
  const std::optional<std::vector<std::string>> names = t::device_names(target);
  if (!names) return Value();
  std::string line;
  for (const std::string& name : *names) line += (line.empty() ? "" : ", ") + name;
  return Value(line);
}

std::string playing_route_line(const AudioTargetRef& route) {
  const std::string label = util::str(display_label(route));
  std::string line = "Playing on " + label;
  const std::optional<std::vector<std::string>> names = t::device_names(route);
  if (names && names->front() != label) line += ": " + names->front();
  return line;
}

std::string remove_trailing_native_id(const std::string& text) {
  const std::size_t open = text.rfind('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || open > close) return text;
  const std::string inner = trimmed(std::string_view(text).substr(open + 1, close - open - 1));
  if (inner.find(':') == std::string::npos || inner.find(' ') != std::string::npos) return text;
  return trimmed(std::string_view(text).substr(0, open));
}

std::optional<std::size_t> matching_close_index(const std::string& text, std::size_t open) {
  int depth = 1;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

DisplayParts display_parts(const std::string& text) {
  const std::string cleaned = remove_trailing_native_id(text);
  const std::size_t open = cleaned.find('(');
  if (open != std::string::npos) {
    if (const std::optional<std::size_t> close = matching_close_index(cleaned, open)) {
      return DisplayParts{trimmed(std::string_view(cleaned).substr(0, open)),
                          trimmed(std::string_view(cleaned).substr(open + 1, *close - open - 1))};
    }
  }
  return DisplayParts{cleaned, std::nullopt};
}

std::string display_name(const std::string& text) {
  DisplayParts parts = display_parts(text);
  return parts.details ? *parts.details : parts.label;
}

Value target_option(const AudioTargetRef& target, const Value& title, const Value& subtitle) {
  const bool route = t::is_route(target);
  return Value::map({
      {"selection-id"_kw, text_value(t::target_key(target))},
      {"title"_kw, title},
      {"subtitle"_kw, subtitle},
      {"label"_kw, text_value(t::target_label(target))},
      {"playing-route?"_kw, route && t::is_active(target) && !t::is_default_route(target)},
      {"default-route?"_kw, t::is_default_route(target)},
      {"default-endpoint?"_kw, !route && target && t::is_system_default(target)},
      {"bluetooth?"_kw, t::is_bluetooth(target)},
      {"bluetooth-device-names"_kw, names_value(t::bluetooth_device_names(target))},
      {"persistable?"_kw, t::is_persistable(target)},
  });
}

Value route_option(const Value& role, const std::optional<std::string>& default_endpoint_label,
                   const AudioTargetRef& playing_route, const AudioTargetRef& route) {
  Value subtitle;
  if (!t::is_system_default(route)) {
    subtitle = device_names_line(route);
    if (subtitle.is_nil()) subtitle = Value("Available system route");
  } else if (default_endpoint_label) {
    subtitle = Value("Current system default: " + display_name(*default_endpoint_label));
  } else if (!playing_route) {
    subtitle = Value("Follows the system default " + std::string(role.name()));
  } else {
    subtitle = Value(playing_route_line(playing_route));
  }
  return target_option(route, display_label(route), subtitle);
}

Value endpoint_option(const AudioTargetRef& endpoint) {
  const Value names = device_names_line(endpoint);
  if (!names.is_nil()) return target_option(endpoint, display_label(endpoint), names);
  const DisplayParts parts = display_parts(util::str(display_label(endpoint)));
  if (parts.details) return target_option(endpoint, Value(*parts.details), Value(parts.label));
  return target_option(endpoint, Value(parts.label), Value());
}

Value options_for_role(const Value& role, const std::vector<AudioTargetRef>& targets) {
  std::vector<AudioTargetRef> routes;
  std::vector<AudioTargetRef> endpoints;
  for (const AudioTargetRef& target : targets) {
    if (!t::target_key(target)) continue;
    if (t::is_route(target)) {
      if (t::is_selectable(target)) routes.push_back(target);
    } else {
      endpoints.push_back(target);
    }
  }
  std::optional<std::string> default_label;
  for (const AudioTargetRef& endpoint : endpoints) {
    if (!t::is_system_default(endpoint)) continue;
    if ((default_label = t::target_label(endpoint))) break;
  }
  AudioTargetRef playing;
  for (const AudioTargetRef& route : routes) {
    if (t::is_active(route) && !t::is_default_route(route)) {
      playing = route;
      break;
    }
  }
  VectorBuilder out;
  for (const AudioTargetRef& route : routes) out.conj(route_option(role, default_label, playing, route));
  for (const AudioTargetRef& endpoint : endpoints) out.conj(endpoint_option(endpoint));
  return std::move(out).build();
}

Value default_option(const Value& options) {
  for (const Value& option : options.items()) {
    if (flag(option, "default-route?")) return option;
  }
  return Value();
}

Value effective_option(const Value& option, const Value& options) {
  if (!flag(option, "default-route?")) return option;
  for (const char* key : {"default-endpoint?", "playing-route?"}) {
    for (const Value& candidate : options.items()) {
      if (flag(candidate, key)) return candidate;
    }
  }
  return option;
}

Value bluetooth_pairing(const Value& a, const Value& b) {
  if (!flag(a, "bluetooth?") || !flag(b, "bluetooth?")) return Value();
  const Value a_names = a.get("bluetooth-device-names"_kw);
  const Value b_names = b.get("bluetooth-device-names"_kw);
  if (!a_names.is_nil() && !b_names.is_nil()) {
    for (const Value& name : b_names.items()) {
      const auto& in_a = a_names.items();
      if (std::find(in_a.begin(), in_a.end(), name) != in_a.end()) return "same-device"_kw;
    }
  }
  return "other-device"_kw;
}

Value system_default_output_pairing(const Value& option, const Value& other) {
  if (flag(option, "bluetooth?") && flag(other, "default-route?")) return "possible-same-device"_kw;
  return Value();
}

}  // namespace zorva::api::audio::device_state
