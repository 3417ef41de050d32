/*
 * Narrows a map to the two keys of an intent request, dropping any others.
 */
#include "app/api/contracts/request.h"

namespace zorva::api::contracts::request {

Value build_intent_request(const Value& m) {
  return Value::map({{"intent-kw"_kw, m.get("intent-kw"_kw)}, {"payload"_kw, m.get("payload"_kw)}});
}

}  // namespace zorva::api::contracts::request
