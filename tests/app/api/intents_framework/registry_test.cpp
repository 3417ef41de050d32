// Spans registry.cpp, endpoints.cpp and request_specs/requests.cpp.
// The intents catalogue, its request specs and the speech stream's start message.
#include "app/api/intents_framework/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/api/contracts/request.h"
#include "app/api/intents_framework/endpoints.h"
#include "app/api/intents_framework/request_specs/requests.h"
#include "support/value_printing.h"

namespace zorva::intents_framework {
namespace registry_test {

namespace req = specs::requests;
using registry::http_endpoint;
using registry::registry;

// Checks the intents catalogue, its HTTP routes and the request specs as plain values, without a
// backend. A spec is a map that may hold required checks, optional checks and a predicate over the
// whole payload; req::passes runs a check or predicate against a value, and this helper does so
// for a spec's predicate alone. The catalogue ties each intent to its spec and transports, so some
// tests reach a check through the registry and others call the spec function directly. The last
// tests cover how the speech stream's start message is built from a caller's options.
bool predicate_holds(const Value& spec, const Value& payload) { return req::passes(spec.get("predicate"_kw), payload); }

// The counts fit together: 37 over HTTP plus 35 over websocket less the 29 with both gives 43, so
// no entry is without a transport. Adding an intent means changing these numbers.
TEST(RegistryTest, TheCatalogueHasItsFortyThreeEntries) {
  int http = 0, websocket = 0, both = 0;
  for (const MapEntry& e : registry().entries()) {
    const Value transports = e.val.get("transports"_kw);
    const bool h = transports.contains("http"_kw), w = transports.contains("websocket"_kw);
    http += h;
    websocket += w;
    both += h && w;
    EXPECT_EQ(e.val.get("intent-key"_kw), e.key);
    EXPECT_TRUE(e.val.get("spec"_kw).is_map()) << to_edn(e.key);
    if (w) {
      EXPECT_EQ(transports.get("websocket"_kw).get("intent-key"_kw), e.key);
    }
    // An intent that can go either way uses the session stream for its websocket side. Entries
    // with a websocket only are left out of this check, since some belong to the speech stream.
    if (h && w) {
      EXPECT_EQ(transports.get("websocket"_kw).get("endpoint"_kw), endpoints::session_stream()) << to_edn(e.key);
    }
  }
  EXPECT_EQ(registry().count(), 43u);
  EXPECT_EQ(http, 37);
  EXPECT_EQ(websocket, 35);
  EXPECT_EQ(both, 29);
  EXPECT_EQ(endpoints::http_endpoints().size(), 37u);
  // A set drops repeated addresses, so its size falls below 37 as soon as two endpoints share a
  // route.
  std::set<std::string> uris;
  for (const auto& [name, e] : endpoints::http_endpoints()) uris.insert(std::string(e.get("uri"_kw).as_string()));
  EXPECT_EQ(uris.size(), 37u) << "every route is its own";
}

// The address cannot be derived from the intent's words: delete-session-transcripts goes to
// /v1/session/delete-transcripts, and create-scene turns its two words round.
TEST(RegistryTest, RoutesComeFromTheTableNotTheKeyword) {
  const std::pair<const char*, const char*> cases[] = {
      {"set-context", "/v1/session/set-context"},
      {"delete-session-transcripts", "/v1/session/delete-transcripts"},
      {"set-scene", "/v1/session/set-scene"},
      {"save-user-visual-style", "/v1/user/save-visual-style"},
      {"update-user-display-color", "/v1/user/update-display-color"},
      {"create-scene", "/v1/scene/create"},
      {"delete-scene", "/v1/scene/delete"},
  };
  for (const auto& [intent, uri] : cases)
    EXPECT_EQ(http_endpoint(Value::keyword(intent)), Value::map({{"method"_kw, "post"_kw}, {"uri"_kw, uri}})) << intent;
  // Websocket-only intents, an unknown one and a nil key all give nil, which is what the client
  // relies on to refuse an intent before sending.
  for (const Value& k : {"resync"_kw, "start-asr-stream"_kw, "close-asr-stream"_kw, "no-such-intent"_kw, Value()})
    EXPECT_TRUE(http_endpoint(k).is_nil()) << to_edn(k);
  // This lookup goes by the endpoint's own name, which has its words in another order than the
  // intents above.
  EXPECT_EQ(endpoints::http_endpoint_named("scene-update").get("uri"_kw), Value("/v1/scene/update"));
  // Comparing the whole transports map also proves that this intent has no HTTP side.
  EXPECT_EQ(registry().get("wake-asr-stream"_kw).get("transports"_kw),
            Value::map({{"websocket"_kw, Value::map({{"intent-key"_kw, "wake-asr-stream"_kw},
                                                     {"endpoint"_kw, endpoints::asr_stream()}})}}));
  EXPECT_EQ(endpoints::asr_stream(), Value::map({{"method"_kw, "websocket"_kw}, {"uri"_kw, "/v1/asr/stream"}}));
}

TEST(RegistryTest, IntentRequestsHoldExactlyKeywordAndPayload) {
  // The extra key is dropped, and the missing payload is still present as an explicit nil.
  EXPECT_EQ(api::contracts::request::build_intent_request(Value::map({{"intent-kw"_kw, "kick"_kw}, {"extra"_kw, 1}})),
            Value::map({{"intent-kw"_kw, "kick"_kw}, {"payload"_kw, Value()}}));
}

// Merging nothing gives an empty map, while merging even one spec gives :required and :optional
// maps and drops keys it does not know, such as :x.
TEST(RequestSpecsTest, MergingSpecs) {
  EXPECT_EQ(req::merge_specs({}), Value::map());
  EXPECT_EQ(req::merge_specs({Value::map({{"x"_kw, 1}})}),
            Value::map({{"required"_kw, Value::map()}, {"optional"_kw, Value::map()}}));
  EXPECT_EQ(req::session_id_request(),
            Value::map({{"required"_kw, Value::map({{"session-id"_kw, req::checks::uuid_text()}})},
                        {"optional"_kw, Value::map({{"request-id"_kw, req::checks::uuid_text()}})}}));
  // Both specs have a check for :session-id; the one later in the list wins, so the order of the
  // arguments matters.
  const Value later = req::merge_specs(
      {req::session_id_request(), Value::map({{"required"_kw, Value::map({{"session-id"_kw, req::checks::text()}})}})});
  EXPECT_EQ(later.get("required"_kw).get("session-id"_kw), req::checks::text()) << "a later check replaces";
  // Specs with a predicate still have the shared optional :request-id beside it. The list holds
  // addresses because the spec functions return references to lasting values.
  for (const Value* s :
       {&req::session_join_request(), &req::session_settings_update_request(), &req::member_ready_for_next_request(),
        &req::seek_request(), &req::session_kick_request(), &req::create_scene_request(), &req::update_scene_request(),
        &req::session_context_set_request()}) {
    EXPECT_TRUE(s->contains("predicate"_kw));
    EXPECT_EQ(s->get("optional"_kw).get("request-id"_kw), req::checks::uuid_text());
  }
  EXPECT_EQ(req::session_delete_request(), req::session_id_request());
  EXPECT_EQ(req::session_list_request(), req::intent_message_base());
  // A spec that was not built by merging may lack :required altogether, so code reading it cannot
  // count on the key.
  EXPECT_FALSE(req::session_list_request().contains("required"_kw));
  // Addresses are compared, not contents: these intents share one spec object, so changing it for
  // one changes it for the other.
  EXPECT_EQ(&req::approve_join_request_request(), &req::reject_join_request_request());
  EXPECT_EQ(&req::session_collaborative_control_grant_request(), &req::session_kick_request());
}

// Only the predicate runs here, not the checks on single keys. That is why payloads may lack a
// session id or hold a nil volume and still pass.
TEST(RequestSpecsTest, Predicates) {
  const Value uuid = "123e4567-e89b-12d3-a456-426614174000";
  struct Case {
    const char* name;
    const Value& spec;
    Value payload;
    bool expected;
  };
  // Joining takes exactly one of code and session id, and false or nil counts as not given.
  // Settings go by the presence of a key instead, so a nil :music-volume is a change. Seeking
  // refuses ambience but accepts a missing type, while being ready accepts ambience and needs a
  // type. A kick needs a member id of either kind; a user id does not do.
  const Case cases[] = {
      {"join by code", req::session_join_request(), Value::map({{"code"_kw, "AB12"}}), true},
      {"join by id", req::session_join_request(), Value::map({{"session-id"_kw, uuid}}), true},
      {"join by both", req::session_join_request(), Value::map({{"session-id"_kw, uuid}, {"code"_kw, "AB12"}}), false},
      {"join by neither", req::session_join_request(), Value::map({{"code"_kw, false}, {"session-id"_kw, Value()}}),
       false},
      {"seek without a type", req::seek_request(), Value::map(), true},
      {"seek an image", req::seek_request(), Value::map({{"asset-list-type"_kw, "image"_kw}}), true},
      {"seek ambience", req::seek_request(), Value::map({{"asset-list-type"_kw, "ambience"_kw}}), false},
      {"ready for ambience", req::member_ready_for_next_request(), Value::map({{"asset-list-type"_kw, "ambience"_kw}}),
       true},
      {"ready for nothing", req::member_ready_for_next_request(), Value::map(), false},
      {"settings: only the id", req::session_settings_update_request(), Value::map({{"session-id"_kw, uuid}}), false},
      {"settings: a nil key counts", req::session_settings_update_request(), Value::map({{"music-volume"_kw, Value()}}),
       true},
      {"context: nothing", req::session_context_set_request(), Value::map({{"session-id"_kw, uuid}}), false},
      {"context: a mood", req::session_context_set_request(), Value::map({{"mood-id"_kw, "mood/calm"}}), true},
      {"kick a target", req::session_kick_request(), Value::map({{"target-member-id"_kw, "m"}}), true},
      {"kick by member", req::session_kick_request(), Value::map({{"member-id"_kw, "m"}}), true},
      {"kick nobody", req::session_kick_request(), Value::map({{"target-user-id"_kw, "u"}}), false},
      {"scene named", req::create_scene_request(), Value::map({{"definition"_kw, Value::map({{"name"_kw, "Tavern"}})}}),
       true},
      {"scene unnamed", req::update_scene_request(), Value::map({{"definition"_kw, Value::map({{"name"_kw, " "}})}}),
       false},
      {"scene without a map", req::create_scene_request(), Value::map({{"definition"_kw, "Tavern"}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(predicate_holds(c.spec, c.payload), c.expected) << c.name;
}

// Tries the single-value checks at their edges and with values of a neighbouring type, such as a
// text for a keyword or a number written as text.
TEST(RequestSpecsTest, Checks) {
  namespace ch = req::checks;
  struct Case {
    const Value& check;
    Value v;
    bool expected;
  };
  // Both ends of a range are included: hue takes 0 and 360 but not 360.5. Lists of kinds may be
  // vectors or lists but not sets, must not be empty, and fail on one unknown member. A session
  // name may have 40 characters but not 41 and must not be blank, whereas a display name may be.
  // 3.0 is not an integer.
  const Case cases[] = {
      {ch::hue(), 0, true},
      {ch::hue(), 360, true},
      {ch::hue(), 360.5, false},
      {ch::hue(), -1, false},
      {ch::unit_number(), 0, true},
      {ch::unit_number(), 1.0, true},
      {ch::unit_number(), "0.5", false},
      {ch::context_kind(), "scene"_kw, true},
      {ch::context_kind(), "scene", false},
      {ch::context_kinds(), Value::vector({"mood"_kw, "location"_kw}), true},
      {ch::context_kinds(), Value::list({"mood"_kw}), true},
      {ch::context_kinds(), Value::vector(), false},
      {ch::context_kinds(), Value::vector({"mood"_kw, "weather"_kw}), false},
      {ch::context_kinds(), Value::set({"mood"_kw}), false},
      {ch::transcript_ids(), Value::vector({"t1", "t2"}), true},
      {ch::transcript_ids(), Value::vector({"t1", " "}), false},
      {ch::session_name(), std::string(40, 'n'), true},
      {ch::session_name(), std::string(41, 'n'), false},
      {ch::session_name(), "   ", false},
      {ch::display_name(), "   ", true},
      {ch::integer(), 3, true},
      {ch::integer(), 3.0, false},
      {ch::number(), 3.5, true},
      {ch::text(), "", true},
      {ch::boolean(), Value(), false},
      {ch::map(), Value::map(), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(req::passes(c.check, c.v), c.expected) << to_edn(c.check) << " of " << to_edn(c.v);
  EXPECT_TRUE(req::passes(req::intent_key_eq("resync"_kw), "resync"_kw));
  EXPECT_FALSE(req::passes(req::intent_key_eq("resync"_kw), "start-asr-stream"_kw));
  // The key must be a keyword; a text with the same letters is refused.
  EXPECT_FALSE(req::passes(req::intent_key_eq("resync"_kw), "resync"));
  EXPECT_TRUE(req::is_pending_context_change_type("location"_kw));
}

TEST(StreamSpecsTest, SocketIntentsCarryTheirKeyword) {
  EXPECT_EQ(req::session_resync_request().get("optional"_kw).get("request-id"_kw), req::checks::uuid_text());
  EXPECT_FALSE(req::asr_transcript_ingress_request().contains("optional"_kw));
  EXPECT_FALSE(req::asr_stream_wake_request().contains("optional"_kw));
  EXPECT_EQ(req::asr_stream_close_request().get("optional"_kw).count(), 7u);
  // The same key is checked differently by the two specs: closing accepts a stream id of any
  // wording, subscribing refuses this one.
  EXPECT_TRUE(req::passes(req::asr_stream_close_request().get("optional"_kw).get("stream-id"_kw), "any text"));
  EXPECT_FALSE(req::passes(req::asr_stream_subscribe_request().get("optional"_kw).get("stream-id"_kw), "any text"));
  for (const char* k : {"resync", "report-asr-vad-activity", "submit-transcript-event", "start-asr-stream",
                        "wake-asr-stream", "close-asr-stream"}) {
    // The check is taken out of the catalogue entry, so a spec attached to the wrong intent would
    // fail here even if the spec itself were right.
    const Value intent = Value::keyword(k);
    const Value check = registry().get(intent).get("spec"_kw).get("required"_kw).get("intent-key"_kw);
    EXPECT_TRUE(req::passes(check, intent)) << k;
    EXPECT_FALSE(req::passes(check, "pause"_kw)) << k;
  }
}

// The start message is built by keeping the known keys, filling in defaults for absent ones and
// setting the intent key.
TEST(StreamSpecsTest, TheStartMessageTakesOnlyTheStartSpecsKeys) {
  const Value& keys = req::asr_stream_wire_keys();
  EXPECT_EQ(keys.count(), 15u);
  // The two generations are easily confused: the transport's belongs to the start message, the
  // provider's does not and is left out.
  EXPECT_TRUE(keys.contains("transport-generation"_kw));
  EXPECT_FALSE(keys.contains("provider-generation"_kw));

  // The format goes out twice in different types, :encoding as a keyword and :audio-format as a
  // text, and equality tells the two apart.
  const Value defaults = Value::map({{"encoding"_kw, "pcm16"_kw},
                                     {"sample-rate-hz"_kw, 16000},
                                     {"channels"_kw, 1},
                                     {"audio-format"_kw, "pcm16"},
                                     {"intent-key"_kw, "start-asr-stream"_kw}});
  EXPECT_EQ(req::asr_stream_wire_body(Value::map()), defaults);
  EXPECT_EQ(req::asr_stream_wire_body(Value()), defaults);
  // Of the five keys given, 48000 replaces the default of 16000, three are added as they are, and
  // :provider-generation is dropped because it is not a wire key.
  EXPECT_EQ(req::asr_stream_wire_body(Value::map({{"session-id"_kw, "s"},
                                                  {"participant-id"_kw, "p"},
                                                  {"language"_kw, "en"},
                                                  {"sample-rate-hz"_kw, 48000},
                                                  {"provider-generation"_kw, 3}})),
            defaults.assoc("sample-rate-hz"_kw, 48000)
                .assoc("session-id"_kw, "s")
                .assoc("participant-id"_kw, "p")
                .assoc("language"_kw, "en"));
  // The intent key is the exception among the defaults: a caller's value does not replace it, so
  // the message cannot turn into a close.
  EXPECT_EQ(req::asr_stream_wire_body(Value::map({{"intent-key"_kw, "close-asr-stream"_kw}})), defaults);
  // Defaults go by the presence of a key, not by its value: an explicit nil is kept and goes out
  // in place of :pcm16.
  const Value nil_encoding = req::asr_stream_wire_body(Value::map({{"encoding"_kw, Value()}}));
  EXPECT_TRUE(nil_encoding.contains("encoding"_kw));
  EXPECT_TRUE(nil_encoding.get("encoding"_kw).is_nil());
}

}  // namespace registry_test
}  // namespace zorva::intents_framework
