#include "devbackend/spec_check.h"

#include <algorithm>

#include "app/api/intents_framework/registry.h"
#include "app/api/intents_framework/request_specs/check.h"
#include "app/api/intents_framework/request_specs/requests.h"
#include "core/edn.h"

namespace zorva::devbackend {

namespace requests = intents_framework::specs::requests;

namespace {

std::string check_name(const Value& check) {
  const auto* c = check.object_if<requests::Check>();
  return c ? c->name() : to_edn(check);
}

}  // namespace

std::vector<std::string> spec_problems(const Value& spec, const Value& payload) {
  std::vector<std::string> out;
  if (!payload.is_map()) {
    out.push_back("the payload is not a map");
    return out;
  }
  for (const MapEntry& e : spec.get("required"_kw).entries()) {
    const Value* v = payload.find(e.key);
    if (!v) {
      out.push_back("missing " + to_edn(e.key));
    } else if (!requests::passes(e.val, *v)) {
      out.push_back(to_edn(e.key) + " fails " + check_name(e.val));
    }
  }
  for (const MapEntry& e : spec.get("optional"_kw).entries()) {
    const Value* v = payload.find(e.key);
    if (v && !requests::passes(e.val, *v)) out.push_back(to_edn(e.key) + " fails " + check_name(e.val));
  }
  const Value predicate = spec.get("predicate"_kw);
  if (!predicate.is_nil() && !requests::passes(predicate, payload))
    out.push_back("the payload breaks " + check_name(predicate));
  return out;
}

std::vector<std::string> value_problems(const Value& spec, const Value& payload) {
  // A key given nil is not given: the client clears a value so (a nil scene).
  std::vector<std::string> out;
  if (!payload.is_map()) return out;
  for (const Value& part : {spec.get("required"_kw), spec.get("optional"_kw)})
    for (const MapEntry& e : part.entries()) {
      const Value* v = payload.find(e.key);
      if (v && !v->is_nil() && !requests::passes(e.val, *v))
        out.push_back(to_edn(e.key) + " fails " + check_name(e.val));
    }
  return out;
}

Value intent_of_route(std::string_view path) {
  for (const MapEntry& e : intents_framework::registry::registry().entries()) {
    const Value uri = e.val.get("transports"_kw).get("http"_kw).get("endpoint"_kw).get("uri"_kw);
    if (uri.is_string() && uri.as_string() == path) return e.key;
  }
  return Value();
}

}  // namespace zorva::devbackend
