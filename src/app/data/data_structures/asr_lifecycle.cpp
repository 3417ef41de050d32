/*
 * Classifies speech recognition events for their callers: raw reasons for leaving a provider are
 * folded into a small set, the folded reason picks the recovery provider, and error maps are
 * sorted into backend or speech connection failures. The functions keep no state beyond constant
 * tables that are built on first use.
 */
#include "app/data/data_structures/asr_lifecycle.h"

#include <string>

#include "app/data/util/lookup.h"
#include "app/data/util/text_forms.h"

namespace zorva::data_structures::asr_lifecycle {

namespace {

// Expects :backend or :speech; any other kind would get the speech message.
Value failure(const Value& kind) {
  return Value::map(
      {{"kind"_kw, kind}, {"message"_kw, kind == "backend"_kw ? kBackendConnectionMessage : kSpeechConnectionMessage}});
}

}  // namespace

const Value& providers() {
  static const Value v = Value::set({"local"_kw, "soniox"_kw, "custom"_kw}).make_immortal();
  return v;
}

const Value& hosted_providers() {
  static const Value v = Value::set({"soniox"_kw, "custom"_kw}).make_immortal();
  return v;
}

Value quality_fallback_reason() { return "performance"_kw; }

const Value& recoverable_fallback_reasons() {
  static const Value v = Value::set({"deployment"_kw, "worker-loss"_kw, "capacity"_kw, "transport"_kw}).make_immortal();
  return v;
}

bool is_hosted_provider(const Value& provider) { return hosted_providers().contains(provider); }

Value normalize_fallback_reason(const Value& reason) {
  if (!reason.is_keyword()) return Value();
  // These four stand for themselves, so the table below lists only other names. :performance is
  // not among them and therefore needs its own entry there.
  if (recoverable_fallback_reasons().contains(reason)) return reason;
  static const Value folds =
      Value::map({
                     {"performance"_kw, "performance"_kw},           {"latency-pressure"_kw, "performance"_kw},
                     {"slow-finalization"_kw, "performance"_kw},     {"performance-reset"_kw, "performance"_kw},
                     {"worker-capacity"_kw, "capacity"_kw},          {"replacement-unavailable"_kw, "capacity"_kw},
                     {"provider-capacity"_kw, "capacity"_kw},        {"capacity-exhausted"_kw, "capacity"_kw},
                     {"no-ready-worker"_kw, "capacity"_kw},          {"worker-unhealthy"_kw, "worker-loss"_kw},
                     {"worker-disappeared"_kw, "worker-loss"_kw},    {"worker-failed"_kw, "worker-loss"_kw},
                     {"replacement-deployment"_kw, "deployment"_kw}, {"deploy"_kw, "deployment"_kw},
                     {"upstream-unavailable"_kw, "transport"_kw},    {"provider-transport-failure"_kw, "transport"_kw},
                     {"connection-failed"_kw, "transport"_kw},       {"provider-start-failed"_kw, "transport"_kw},
                     {"transport-failure"_kw, "transport"_kw},       {"provider-runtime-failure"_kw, "transport"_kw},
                 })
          .make_immortal();
  return folds.get(reason);
}

Value recovery_provider(const Value& reason) { return recovery_provider_for(reason, kCustomProviderEnabled); }

Value recovery_provider_for(const Value& reason, bool custom_provider_enabled) {
  // With the custom provider off the reason is not looked at.
  if (!custom_provider_enabled) return "soniox"_kw;
  // :slow-finalization folds to :performance and gives :soniox; :worker-failed folds to
  // :worker-loss and gives :custom. An unrecognised reason folds to nil, which is not
  // :performance, so it also gives :custom.
  return normalize_fallback_reason(reason) == quality_fallback_reason() ? "soniox"_kw : "custom"_kw;
}

Value provider_connection_failure(const Value& error) {
  const std::string message = util::str(error.get("message"_kw));
  const Value code = util::first_truthy(error, {"code"_kw, "error-key"_kw});
  Value kind = error.get("connection-failure"_kw);
  // A kind on the error itself wins over one nested in its :details.
  if (!kind.truthy()) kind = error.get("details"_kw).get("connection-failure"_kw);

  // An explicit kind settles the matter before code and message are considered; any other value of
  // it is ignored and the checks below decide.
  if (kind == "backend"_kw || kind == "speech"_kw) return failure(kind);
  static constexpr const char* kSpeechMessageParts[] = {"Failed to connect to the ASR provider", "No active ASR stream",
                                                        "Custom ASR provider is not ready", kSpeechConnectionMessage};
  bool speech = code == "upstream-unavailable"_kw;
  // The parts match anywhere in the message, with exact case. The last part is the text failure()
  // writes, so such a message is recognised again even without its kind.
  for (const char* part : kSpeechMessageParts) speech = speech || message.find(part) != std::string::npos;
  // Speech is decided before the backend codes: :asr-stream-closed with the message "No active ASR
  // stream" is a speech failure, while the same code with an unrelated message is a backend one.
  if (speech) return failure("speech"_kw);
  if (code == "asr-stream-send-failed"_kw || code == "asr-stream-connection-failed"_kw ||
      code == "websocket-connect-failed"_kw || code == "asr-stream-closed"_kw) {
    return failure("backend"_kw);
  }
  return Value();
}

Value atomic_shutdown_result(const Value& result) {
  Value out = Value::map({
      {"success"_kw, true},
      {"discard?"_kw, false},
      {"cleanup-started?"_kw, false},
      {"fence-status"_kw, "already-closed"_kw},
      {"provider"_kw, Value()},
      {"provider-generation"_kw, Value()},
      {"stream-id"_kw, Value()},
      {"close-request-id"_kw, Value()},
      {"transport-generation"_kw, Value()},
      {"frontend-fence-status"_kw, Value()},
      {"backend-fence-status"_kw, Value()},
  });
  // Entries of the result replace the defaults one by one: {:provider :soniox} changes the
  // provider and leaves :success true and :fence-status :already-closed.
  for (const MapEntry& e : result.entries()) out = std::move(out).assoc(e.key, e.val);
  return out;
}

Value metadata_keyword(const Value& v) {
  if (v.is_keyword()) return v;
  if (v.is_string()) return Value::keyword(v.as_string());
  return Value();
}

}  // namespace zorva::data_structures::asr_lifecycle
