// One inbound frame of the speech stream (text, or binary when bit 0 of the first byte is set; bits
// 1-2 pick the stream's phase; the rest of the input is the frame) through the stream's real
// message handling, against a stream record whose socket records what it is sent, with two
// control requests waiting for their replies when the stream is active, the loop run until idle.
// Besides not crashing it must hold: handling never throws; a waiting request is answered exactly
// when it has left the pending table; every stream event carries the stream's generation and an
// event type; the record's phase stays one of the four; the caller's handler sees only maps, at
// most once; and a replacement report reaches the sign-out handler exactly once, with the current
// auth generation, and nothing else reaches it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/data/util/edn.h"
#include "core/log.h"
#include "fuzz_support.h"
#include "sign_out_reports.h"

using namespace zorva;
using namespace zorva::api::channels::asr_stream;
using zorva::fuzz::fail;

namespace {

constexpr std::int64_t kGeneration = 7;

class Controller final : public RunController {
 public:
  std::vector<Value> events;
  Value register_transport_generation(std::int64_t) override { return Value(); }
  Value handle_stream_event(const Value& e) override {
    events.push_back(e);
    return Value();
  }
  Value report_backend_recovery(const Value&) override { return Value(); }
  Value snapshot() override { return Value::map({{"active-provider"_kw, "local"_kw}}); }
};

const Value& phase(int i) {
  static const Value phases[] = {"authenticating"_kw, "starting"_kw, "active"_kw, "failed"_kw};
  return phases[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::loop();
  const log::Capture quiet;
  reset_for_testing();
  fuzz::sign_out_reports().clear();
  auto controller = std::make_shared<Controller>();
  run_controller_slot().install(controller);

  const Value start_phase = phase((data[0] >> 1) & 3);
  StreamRecord record;
  record.generation = kGeneration;
  record.phase = start_phase;
  record.send = [](const Value&) -> Value { return true; };
  record.close = [] {};
  record.pending_start_payload = "{:intent-key :start-asr-stream}";
  async::Completer<Value> start;
  record.start_completer = start;
  state().asr_stream = std::move(record);
  state().asr_stream_generation = kGeneration;

  const Value intents[] = {"set-asr-debug"_kw, "wake-asr-stream"_kw};
  std::vector<async::Future<Value>> waiting;
  if (start_phase == "active"_kw)
    for (const Value& intent : intents) waiting.push_back(send_control_command(intent, Value::map()));
  fuzz::loop().run_until_idle();

  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Value frame = (data[0] & 1) ? Value::bytes(std::span<const std::uint8_t>(data + 1, size - 1)) : Value(text);
  Value decoded;
  try {
    decoded = frame.is_string() ? util::edn::decode_edn_object(frame) : Value();
  } catch (const Error&) {
  }

  int handed = 0;
  const std::int64_t auth_generation = app::auth::generation::current();
  try {
    handle_message(
        kGeneration, auth_generation,
        [&handed](const Value& m) {
          ++handed;
          if (!m.is_map()) fail("the handler got a non-map: " + to_edn(m));
        },
        frame);
  } catch (...) {
    fail("handling a frame threw");
  }
  fuzz::loop().run_until_idle();

  if (handed > 1) fail("the handler saw one frame " + std::to_string(handed) + " times");
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const bool pending = state().pending_control_requests.count(Value::vector({kGeneration, intents[i]})) > 0;
    if (pending == waiting[i].is_ready())
      fail("the " + to_edn(intents[i]) + " request is " +
           (pending ? "answered and still pending" : "neither answered nor pending"));
  }
  for (const Value& e : controller->events)
    if (e.get("transport-generation"_kw) != Value(kGeneration) || !e.get("event-type"_kw).is_keyword())
      fail("a stream event of another stream or without a type: " + to_edn(e));
  if (state().asr_stream) {
    const Value now = state().asr_stream->phase;
    bool known = false;
    for (int i = 0; i < 4; ++i) known = known || now == phase(i);
    if (!known) fail("the stream is in phase " + to_edn(now));
  }
  fuzz::check_sign_out_reports(decoded, auth_generation);

  // Fences what still waits and lets every time limit pass, so that nothing is left armed.
  reset_for_testing();
  fuzz::loop().advance(std::chrono::seconds(60));
  return 0;
}
