/*
 * Turns the application's declared attributes into the store's schema map. normalize_schema picks
 * the path by the shape of its input, and both the map path and the vector path send each
 * specification through quorvex_attr_spec, so the rule on value types lives in one place.
 */
#include "app/state/connection_schema.h"

#include "core/error.h"

namespace zorva::app::state::connection {

const Value& quorvex_value_types() {
  static const Value v = Value::set({"db.type/ref"_kw, "db.type/tuple"_kw}).make_immortal();
  return v;
}

Value quorvex_attr_spec(const Value& attr_map) {
  Value spec = attr_map.dissoc("db/ident"_kw);
  const Value* type = spec.find("db/valueType"_kw);
  // type points into spec, so it is read before spec is replaced. A specification without a value
  // type skips this step.
  if (type != nullptr && !quorvex_value_types().contains(*type)) spec = std::move(spec).dissoc("db/valueType"_kw);
  return spec;
}

Value sanitize_quorvex_schema(const Value& schema) {
  MapBuilder out(schema.count());
  for (const MapEntry& e : schema.entries()) out.assoc(e.key, quorvex_attr_spec(e.val));
  return std::move(out).build();
}

Value attribute_schema_to_store_schema(const Value& attr_maps) {
  MapBuilder out(attr_maps.count());
  for (const Value& m : attr_maps.items()) out.assoc(m.get("db/ident"_kw), quorvex_attr_spec(m));
  return std::move(out).build();
}

Value normalize_schema(const Value& schema) {
  if (schema.is_map()) return sanitize_quorvex_schema(schema);
  if (schema.is_vector()) return attribute_schema_to_store_schema(schema);
  if (schema.is_nil()) return Value::map();
  throw Error("Unsupported schema shape for connection initialization.", Value::map({{"schema-value"_kw, schema}}));
}

}  // namespace zorva::app::state::connection
