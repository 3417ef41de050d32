#include <utility>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace ds = zorva::data_structures::asr_lifecycle;

Value provider_order() {
  if (detail::custom_provider_switch()) return Value::vector({"local"_kw, "custom"_kw, "soniox"_kw});
  return Value::vector({"local"_kw, "soniox"_kw});
}

Value recovery_provider(const Value& reason) {
  return ds::recovery_provider_for(reason, detail::custom_provider_switch());
}

Value next_provider(const Value& provider) {
  const Value order = provider_order();
  const auto items = order.items();
  for (std::size_t i = 0; i + 1 < items.size(); ++i)
    if (items[i] == provider) return items[i + 1];
  return Value();
}

Value described_fallback(const Value& v) { return v.is_map() ? v : Value::map({{"reason"_kw, v}}); }

Value fallback_reason_keyword(const Value& options) {
  const Value reason = described_fallback(options).get("reason"_kw);
  return reason.is_keyword() ? reason : "provider-runtime-failure"_kw;
}

Value fallback_log_details(const Value& options) {
  const Value o = described_fallback(options);
  const Value raw = o.get("error"_kw);
  const Value error = raw.is_map() ? raw : raw.is_nil() ? Value::map() : Value::map({{"message"_kw, to_text(raw)}});
  Value details = Value::map();
  if (!error.get("code"_kw).is_nil()) details = std::move(details).assoc("code"_kw, error.get("code"_kw));
  if (!error.get("message"_kw).is_nil()) details = std::move(details).assoc("message"_kw, error.get("message"_kw));
  const Value diagnostics = o.get("diagnostics"_kw);
  const Value trigger = diagnostics.is_map() ? diagnostics.get("trigger"_kw) : Value();
  if (trigger.is_keyword()) details = std::move(details).assoc("trigger"_kw, trigger);
  return details.empty() ? Value() : details;
}

Value code_label(const Value& code) {
  if (code.is_nil()) return Value();
  if (code.is_keyword()) return Value(std::string(code.name()));
  return Value(to_text(code));
}

Value fallback_message(const Value& options) {
  const Value details = fallback_log_details(options);
  const Value label = details.is_map() ? code_label(details.get("code"_kw)) : Value();
  const Value raw = details.is_map() ? details.get("message"_kw) : Value();
  const Value message = raw.is_nil() ? Value() : Value(to_text(raw));
  if (!label.is_nil() && !message.is_nil())
    return Value(std::string(label.as_string()) + ": " + std::string(message.as_string()));
  if (!message.is_nil()) return message;
  return label;
}

Value log_asr_fallback(const Value& from_provider, const Value& reason, const Value& details) {
  log::line("[asr-fallback]", Value::map({{"from"_kw, from_provider},
                                          {"to"_kw, "soniox"_kw},
                                          {"reason"_kw, reason},
                                          {"details"_kw, details}}));
  return Value();
}

Value remember_fallback_reason(const Value& reason) {
  const Value normalized = ds::normalize_fallback_reason(reason);
  return swap_runtime([&](const Value& rt) { return rt.assoc("asr-fallback-reason"_kw, normalized); });
}

Value claim_provider_reset() { return detail::claim_barrier("provider-reset-barrier"_kw); }

Value clear_provider_reset(const Value& future) {
  detail::release_barrier("provider-reset-barrier"_kw, future);
  return Value();
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
