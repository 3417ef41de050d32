/*
 * Tests a request payload against a spec value and turns each fault into a log line and a sentence
 * for the user. spec_problems first walks the whole payload for its shape and returns at once when
 * that fails; then it runs the checks key by key, and the spec's predicate only when those found
 * nothing. A check's name ties the parts together: it goes into the log line and is looked up in
 * the tables here to get the words. Separately, intent_of_route finds an intent by scanning the
 * registry's HTTP URIs.
 */
#include "devbackend/spec_check.h"

#include <cmath>
#include <map>

#include "app/api/intents_framework/registry.h"
#include "app/api/intents_framework/request_specs/check.h"
#include "app/api/intents_framework/request_specs/requests.h"
#include "core/edn.h"

namespace zorva::devbackend {

namespace requests = intents_framework::specs::requests;

namespace {

// A spec entry that is not a Check object is named by its EDN text, so the log still shows what
// stood there.
std::string check_name(const Value& check) {
  const auto* c = check.object_if<requests::Check>();
  return c ? c->name() : to_edn(check);
}

// ":member-display-name" as "member display name".
std::string key_words(const Value& key) {
  std::string out(key.is_keyword() ? key.name() : to_text(key));
  if (!out.empty() && out.back() == '?') out.pop_back();
  for (char& c : out)
    if (c == '-' || c == '_') c = ' ';
  return out;
}

// What a check asks of a value, by the check's name.
std::string check_words(const std::string& name) {
  // Each phrase completes a sentence whose subject is the key. The names must match Check names to
  // the letter; one without an entry reads "is not valid".
  static const std::map<std::string, std::string, std::less<>> words{
      {"uuid-string?", "must be an id"},
      {"not-blank-string?", "must be a text that is not blank"},
      {"string?", "must be a text"},
      {"keyword?", "must be a keyword"},
      {"boolean?", "must be true or false"},
      {"int?", "must be a whole number"},
      {"number?", "must be a number"},
      {"map?", "must be a map"},
      {"visual-style?", "must be one of the visual styles"},
      {"location-frames-string?", "must be location frames as the app writes them"},
      {"location-style-override-string?", "must be a location style as the app writes it"},
      {"change-sensitivity?", "must be one of the change sensitivities"},
      {"pending-context-change-type?", "must be a mood, a location or a scene"},
      {"bounded-string?", "must be a text of at most 40 characters"},
      {"session-name", "must be a text of at most 40 characters that is not blank"},
      {"context-kinds", "must list at least one of mood, location and scene"},
      {"transcript-ids", "must list at least one transcript"},
      {"unit-number", "must be a number from 0 to 1"},
      {"hue", "must be a number from 0 to 360"},
  };
  const auto it = words.find(name);
  return it == words.end() ? "is not valid" : it->second;
}

// What a spec's predicate asks of the whole payload, by its name.
std::string predicate_words(const std::string& name) {
  // These are whole sentences, since a predicate concerns the payload and has no key to be the
  // subject.
  static const std::map<std::string, std::string, std::less<>> words{
      {"at least one settings key", "The request must change at least one setting."},
      {"at least one context key", "The request must name a scene, a mood or a location."},
      {"exactly one of :session-id and :code", "The request must name a session or a code, and not both."},
      {"asset list type image, ambience or song", "The asset list type must be image, ambience or song."},
      {"asset list type absent, image or song", "The asset list type must be image or song."},
      {"a target member or a member", "The request must name a member."},
      {"the definition's name is not blank", "The scene needs a name."},
  };
  const auto it = words.find(name);
  return it == words.end() ? "The request is not valid." : it->second;
}

// "session id" and "must be an id" give "The session id must be an id."
std::string sentence(std::string_view subject, std::string_view rest) {
  return "The " + std::string(subject) + " " + std::string(rest) + ".";
}

// The first number that is not finite under `v`, or a nesting past the bound; the key it sits
// under names it.
void walk(const Value& v, const Value& key, int depth, std::vector<SpecProblem>& out) {
  // The payload itself is at depth 0 and its values at 1, so depth 16 still passes and 17 is
  // reported. Testing before going down also bounds the recursion.
  if (depth > kMaxPayloadDepth) {
    out.push_back(
        {"values nested deeper than " + std::to_string(kMaxPayloadDepth), "The request holds values nested too deep."});
    return;
  }
  if (v.is_double() && !std::isfinite(v.as_double())) {
    out.push_back(
        {to_edn(key) + " holds a number that is not finite", sentence(key_words(key), "must be a finite number")});
    return;
  }
  // A grown list means a child reported something, and the loop then stops. The key and value of
  // one map entry are both walked before that test, so both may report.
  const std::size_t before = out.size();
  if (v.is_map()) {
    for (const MapEntry& e : v.entries()) {
      walk(e.key, key, depth + 1, out);
      // Only the top level sets the name: a NaN in {:style {:hue NaN}} is reported under :style,
      // not :hue.
      walk(e.val, depth == 0 ? e.key : key, depth + 1, out);
      if (out.size() > before) return;
    }
  } else if (v.is_sequential() || v.is_set()) {
    for (const Value& x : v.items()) {
      walk(x, key, depth + 1, out);
      if (out.size() > before) return;
    }
  }
}

}  // namespace

std::vector<SpecProblem> spec_problems(const Value& spec, const Value& payload) {
  std::vector<SpecProblem> out;
  if (!payload.is_map()) {
    out.push_back({"the payload is not a map", "The request must be a map of its fields."});
    return out;
  }
  walk(payload, Value(), 0, out);
  // Shape problems are returned alone, so no check or predicate meets a payload that is too deep
  // or holds a non-finite number.
  if (!out.empty()) return out;
  const auto check = [&](const MapEntry& e, const Value& v) {
    if (!v.is_nil() && !requests::passes(e.val, v))
      out.push_back(
          {to_edn(e.key) + " fails " + check_name(e.val), sentence(key_words(e.key), check_words(check_name(e.val)))});
  };
  for (const MapEntry& e : spec.get("required"_kw).entries()) {
    // A null pointer means the key is absent. A key given nil is found, so it satisfies "required"
    // and the check then skips it.
    const Value* v = payload.find(e.key);
    if (!v) {
      out.push_back({"missing " + to_edn(e.key), "The request needs its " + key_words(e.key) + "."});
    } else {
      check(e, *v);
    }
  }
  // An absent optional key is no problem, and payload keys that the spec does not name are not
  // reported.
  for (const MapEntry& e : spec.get("optional"_kw).entries())
    if (const Value* v = payload.find(e.key)) check(e, *v);
  const Value predicate = spec.get("predicate"_kw);
  // The predicate may count on the required keys being there and on each non-nil value having
  // passed its own check.
  if (out.empty() && !predicate.is_nil() && !requests::passes(predicate, payload))
    out.push_back({"the payload breaks " + check_name(predicate), predicate_words(check_name(predicate))});
  return out;
}

std::string refusal_words(const std::vector<SpecProblem>& problems) {
  std::string out;
  for (const SpecProblem& p : problems) out += (out.empty() ? "" : " ") + p.words;
  return out;
}

Value intent_of_route(std::string_view path) {
  for (const MapEntry& e : intents_framework::registry::registry().entries()) {
    const Value uri = e.val.get("transports"_kw).get("http"_kw).get("endpoint"_kw).get("uri"_kw);
    // The match is exact, so a trailing slash or a query in `path` finds nothing. Entries without
    // a string URI are passed over.
    if (uri.is_string() && uri.as_string() == path) return e.key;
  }
  return Value();
}

}  // namespace zorva::devbackend
