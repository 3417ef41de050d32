/*
 * Builds the request specs: maps whose :required and :optional parts tie payload keys to checks,
 * some with a :predicate that judges the payload as a whole. The accessors in `checks` supply the
 * single-value tests, and the spec accessors combine them through merge_specs(), largely on top of
 * intent_message_base() or session_id_request(). Building is wrapped in once(), and specs refer to
 * the same check accessors, which matters because checks are equal by identity. Payloads are not
 * tested here; this code supplies the data and the rules.
 */
#include "app/api/intents_framework/request_specs/requests.h"

#include <cmath>
#include <utility>

#include "app/api/intents_framework/request_specs/requests_internal.h"
#include "app/data/data_structures/customization.h"
#include "app/data/data_structures/session_settings.h"
#include "app/data/validation_framework/generic_validations.h"
#include "core/edn.h"

namespace zorva::intents_framework::specs::requests {

namespace gv = validation_framework::generic_validations;
namespace customization = data_structures::customization;
namespace session_settings = data_structures::session_settings;

namespace {

using Entries = std::initializer_list<std::pair<Value, Value>>;

// Takes a plain function pointer, so a lambda passed here cannot capture anything;
// intent_key_eq(), which has to capture, calls make_check() itself.
Value check(const char* name, bool (*test)(const Value&)) { return make_check(name, test); }

// Both ends belong to the range: with 0 and 360, the value 360 passes and 360.5 fails. The number
// test comes first so that as_number() is not asked of other types.
bool in_range(const Value& v, double low, double high) {
  return v.is_number() && v.as_number() >= low && v.as_number() <= high;  // NaN fails
}

// An ordered sequence with at least one element, each passing `element`.
bool is_non_empty_sequence_of(const Value& v, bool (*element)(const Value&)) {
  // An empty sequence is refused here; the loop alone would let it pass, having nothing to test.
  if (!v.is_sequential() || v.count() == 0) return false;
  for (const Value& x : v.seq().items())
    if (!element(x)) return false;
  return true;
}

// A key holding nil or false counts as absent, unlike in holds_any_key(), which asks whether the
// key is there.
bool has_value(const Value& payload, const Value& key) { return payload.get(key).truthy(); }

// Leaves :optional out entirely; merge_specs() reads the missing part as having no entries.
Value required(Entries e) { return Value::map({{"required"_kw, Value::map(e)}}); }
Value optional(Entries e) { return Value::map({{"optional"_kw, Value::map(e)}}); }
Value spec(Entries required_entries, Entries optional_entries) {
  return Value::map({{"required"_kw, Value::map(required_entries)}, {"optional"_kw, Value::map(optional_entries)}});
}
// A spec has room for one predicate, so a second call would replace the first. A rule with several
// conditions has to be written as one function.
Value with_predicate(Value s, const char* name, bool (*rule)(const Value&)) {
  return std::move(s).assoc("predicate"_kw, make_check(name, rule));
}

// Looks two levels into the payload. The scene specs accept any value for :definition, so this is
// their one rule about what it contains.
bool names_a_non_blank_text(const Value& payload) {
  return gv::is_non_blank_string(payload.get("definition"_kw).get("name"_kw));
}

}  // namespace

// Folds the specs from left to right: where two give the same key in the same part, the later
// check wins. The parts are merged separately, so a key required by one spec and optional in
// another ends up in both. Predicates are not combined: the last one replaces those before it.
// Each merge in this file has at most one spec with a predicate, and a new one should keep to
// that.
Value merge_specs(const std::vector<Value>& specs) {
  // No specs give a plain {}, whereas any other merge has both :required and :optional, even when
  // they are empty.
  if (specs.empty()) return Value::map();
  MapBuilder req;
  MapBuilder opt;
  Value predicate;
  bool has_predicate = false;
  for (const Value& s : specs) {
    for (const MapEntry& e : s.get("required"_kw).entries()) req.assoc(e.key, e.val);
    for (const MapEntry& e : s.get("optional"_kw).entries()) opt.assoc(e.key, e.val);
    // find() tells a missing :predicate from one that is present but nil, which get() could not;
    // the flag carries that difference to the end.
    if (const Value* p = s.find("predicate"_kw)) {
      predicate = *p;
      has_predicate = true;
    }
  }
  Value out = Value::map({{"required"_kw, std::move(req).build()}, {"optional"_kw, std::move(opt).build()}});
  if (has_predicate) out = std::move(out).assoc("predicate"_kw, predicate);
  return out;
}

// The keyword is captured by value, so the check does not depend on the caller's reference. Each
// call makes a new check, and since checks are equal by identity, two made for the same keyword
// are not equal. For :play the name is "intent-key= :play".
Value intent_key_eq(const Value& k) {
  return make_check("intent-key= " + to_edn(k), [k](const Value& v) { return v == k; });
}

// Compares with keywords, so a payload has to carry :scene and not the text "scene".
bool is_pending_context_change_type(const Value& v) { return v == "scene"_kw || v == "mood"_kw || v == "location"_kw; }

namespace checks {

const Value& uuid_text() {
  return once([] { return check("uuid-string?", gv::is_uuid_string); });
}
// Rests on is_not_blank_string, a different function from the is_non_blank_string used by
// session_name() and transcript_ids(); do not swap them without comparing the two.
const Value& non_blank_text() {
  return once([] { return check("not-blank-string?", gv::is_not_blank_string); });
}
// For a key whose value is left open, such as :definition, where the spec's predicate looks inside
// instead.
const Value& any_value() {
  return once([] { return check("any-value?", gv::is_any_value); });
}
const Value& text() {
  return once([] { return check("string?", [](const Value& v) { return v.is_string(); }); });
}
const Value& keyword() {
  return once([] { return check("keyword?", [](const Value& v) { return v.is_keyword(); }); });
}
const Value& boolean() {
  return once([] { return check("boolean?", [](const Value& v) { return v.is_bool(); }); });
}
const Value& integer() {
  return once([] { return check("int?", [](const Value& v) { return v.is_int(); }); });
}
const Value& number() {
  return once([] { return check("number?", [](const Value& v) { return v.is_number(); }); });
}
const Value& map() {
  return once([] { return check("map?", [](const Value& v) { return v.is_map(); }); });
}
const Value& visual_style() {
  return once([] { return check("visual-style?", customization::is_visual_style); });
}
const Value& location_frames_text() {
  return once([] { return check("location-frames-string?", customization::is_location_frames_string); });
}
const Value& style_override_text() {
  return once(
      [] { return check("location-style-override-string?", customization::is_location_style_override_string); });
}
const Value& change_sensitivity() {
  return once([] { return check("change-sensitivity?", session_settings::is_change_sensitivity); });
}
const Value& context_kind() {
  return once([] { return check("pending-context-change-type?", is_pending_context_change_type); });
}
const Value& display_name() {
  return once([] { return check("bounded-string?", gv::is_bounded_string); });
}
// Adds the non-blank test to the length-minded one that display_name() makes alone, so the two are
// not interchangeable.
const Value& session_name() {
  return once([] {
    return check("session-name", [](const Value& v) { return gv::is_bounded_string(v) && gv::is_non_blank_string(v); });
  });
}
// [:scene :mood] passes, while [] and [:scene :image] fail. Repeats are not refused: [:mood :mood]
// passes too.
const Value& context_kinds() {
  return once([] {
    return check("context-kinds",
                 [](const Value& v) { return is_non_empty_sequence_of(v, is_pending_context_change_type); });
  });
}
const Value& transcript_ids() {
  return once([] {
    return check("transcript-ids", [](const Value& v) { return is_non_empty_sequence_of(v, gv::is_non_blank_string); });
  });
}
// Accepts 0 and 1 themselves and anything between, so a percentage such as 50 fails.
const Value& unit_number() {
  return once([] { return check("unit-number", [](const Value& v) { return in_range(v, 0, 1); }); });
}
const Value& hue() {
  return once([] { return check("hue", [](const Value& v) { return in_range(v, 0, 360); }); });
}

}  // namespace checks

using namespace checks;

// The part shared by the specs below: an optional :request-id and nothing required. It has no
// predicate, so merging it first leaves the other spec's rule in place.
const Value& intent_message_base() {
  return once([] { return optional({{"request-id"_kw, uuid_text()}}); });
}

// The base for intents that must name a session. It is also used as it stands by several registry
// rows, so a key added here reaches those and the specs merged on top of it.
const Value& session_id_request() {
  return once([] { return merge_specs({intent_message_base(), required({{"session-id"_kw, uuid_text()}})}); });
}

// Returns the very same Value as session_id_request(), not a copy.
const Value& reject_pending_context_changes_request() { return session_id_request(); }

const Value& session_delete_request() {
  // Merging a single spec gives a map of its own with the same checks, so it still equals
  // session_id_request() while leaving room for keys of its own.
  return once([] { return merge_specs({session_id_request()}); });
}

const Value& session_hide_request() {
  return once([] { return merge_specs({session_id_request()}); });
}

const Value& session_list_request() { return intent_message_base(); }

// No key is required, so an empty payload meets this spec; a :session-name that is given must
// still pass its check.
const Value& hosted_session_create_request() {
  return once([] {
    return merge_specs({intent_message_base(), optional({{"session-name"_kw, session_name()},
                                                         {"session-schema-version"_kw, non_blank_text()},
                                                         {"user-display-name"_kw, text()},
                                                         {"member-display-name"_kw, text()}})});
  });
}

const Value& session_join_request() {
  return once([] {
    Value s = optional({{"session-id"_kw, uuid_text()},
                        {"code"_kw, non_blank_text()},
                        {"user-display-name"_kw, text()},
                        {"member-display-name"_kw, text()}});
    // Comparing two booleans with != is an exclusive or: neither key gives false, both give false,
    // one alone gives true. Since has_value() ignores nil, {:session-id nil :code "x"} meets the
    // rule.
    s = with_predicate(std::move(s), "exactly one of :session-id and :code",
                       [](const Value& p) { return has_value(p, "session-id"_kw) != has_value(p, "code"_kw); });
    return merge_specs({intent_message_base(), s});
  });
}

const Value& session_rename_request() {
  return once([] { return merge_specs({session_id_request(), required({{"session-name"_kw, session_name()}})}); });
}

const Value& session_open_set_request() {
  return once([] { return merge_specs({session_id_request(), required({{"open?"_kw, boolean()}})}); });
}

const Value& session_stream_friendly_filter_set_request() {
  return once([] { return merge_specs({session_id_request(), required({{"stream-friendly-filter"_kw, boolean()}})}); });
}

namespace {

// Has to list the same keys as the optional entries of session_settings_update_request(). A
// setting added there but not here would fail the predicate whenever it is sent alone.
const Value& settings_keys() {
  return once([] {
    return Value::vector({"prompt-scene-changes?"_kw, "prompt-mood-changes?"_kw, "prompt-location-changes?"_kw,
                          "guest-audio-prompts-changes?"_kw, "mood-change-sensitivity"_kw,
                          "location-change-sensitivity"_kw, "music-volume"_kw, "ambience-volume"_kw,
                          "music-ghost-volume"_kw, "ambience-ghost-volume"_kw, "music-muted?"_kw,
                          "ambience-muted?"_kw});
  });
}

// Leaves out :session-id and :request-id, which the same spec also knows, because they set no
// context.
const Value& context_keys() {
  return once([] {
    return Value::vector({"scene"_kw, "scene-id"_kw, "mood"_kw, "mood-id"_kw, "location"_kw, "location-id"_kw});
  });
}

// Asks whether a key is present, not whether its value is truthy. {:music-muted? false} is a real
// change and has to count, which has_value() would miss.
bool holds_any_key(const Value& payload, const Value& keys) {
  for (const Value& k : keys.items())
    if (payload.contains(k)) return true;
  return false;
}

}  // namespace

const Value& session_settings_update_request() {
  return once([] {
    Value s = optional({{"prompt-scene-changes?"_kw, boolean()},
                        {"prompt-mood-changes?"_kw, boolean()},
                        {"prompt-location-changes?"_kw, boolean()},
                        {"guest-audio-prompts-changes?"_kw, boolean()},
                        {"mood-change-sensitivity"_kw, change_sensitivity()},
                        {"location-change-sensitivity"_kw, change_sensitivity()},
                        {"music-volume"_kw, number()},
                        {"ambience-volume"_kw, number()},
                        {"music-ghost-volume"_kw, number()},
                        {"ambience-ghost-volume"_kw, number()},
                        {"music-muted?"_kw, boolean()},
                        {"ambience-muted?"_kw, boolean()}});
    // With :session-id alone the payload fails; adding :music-volume 0.5 is enough. The is_map()
    // test comes first so that contains() is not called on other types. The volumes are checked as
    // numbers with no range.
    s = with_predicate(std::move(s), "at least one settings key",
                       [](const Value& p) { return p.is_map() && holds_any_key(p, settings_keys()); });
    return merge_specs({session_id_request(), s});
  });
}

const Value& session_context_set_request() {
  return once([] {
    // Written out in full and not merged from session_id_request(), so a key added to the shared
    // bases does not arrive here by itself. :scene takes any text, even an empty one, while the
    // other context keys use non_blank_text().
    Value s = spec({{"session-id"_kw, uuid_text()}}, {{"request-id"_kw, uuid_text()},
                                                      {"scene"_kw, text()},
                                                      {"scene-id"_kw, non_blank_text()},
                                                      {"mood"_kw, non_blank_text()},
                                                      {"mood-id"_kw, non_blank_text()},
                                                      {"location"_kw, non_blank_text()},
                                                      {"location-id"_kw, non_blank_text()}});
    return with_predicate(std::move(s), "at least one context key",
                          [](const Value& p) { return p.is_map() && holds_any_key(p, context_keys()); });
  });
}

// Uses text() for :scene, as session_context_set_request() does; the mood and location specs below
// use the stricter non_blank_text().
const Value& session_scene_set_request() {
  return once([] { return merge_specs({session_id_request(), required({{"scene"_kw, text()}})}); });
}

const Value& session_mood_set_request() {
  return once([] { return merge_specs({session_id_request(), required({{"mood"_kw, non_blank_text()}})}); });
}

const Value& session_location_set_request() {
  return once([] { return merge_specs({session_id_request(), required({{"location"_kw, non_blank_text()}})}); });
}

const Value& accept_pending_context_changes_request() {
  // context_kinds() refuses an empty list, so an accept has to name at least one kind.
  return once([] { return merge_specs({session_id_request(), required({{"accept"_kw, context_kinds()}})}); });
}

const Value& delete_session_transcripts_request() {
  return once([] { return merge_specs({session_id_request(), required({{"transcript-ids"_kw, transcript_ids()}})}); });
}

const Value& member_ready_for_next_request() {
  return once([] {
    Value s = spec({{"asset-list-type"_kw, keyword()}, {"member-current-asset-id"_kw, non_blank_text()}},
                   {{"member-id"_kw, non_blank_text()}});
    // keyword() lets any keyword through, so this rule narrows it to the three list types.
    s = with_predicate(std::move(s), "asset list type image, ambience or song", [](const Value& p) {
      const Value t = p.get("asset-list-type"_kw);
      return t == "image"_kw || t == "ambience"_kw || t == "song"_kw;
    });
    return merge_specs({session_id_request(), s});
  });
}

const Value& seek_request() {
  return once([] {
    Value s = optional({{"asset-list-type"_kw, keyword()}, {"member-current-asset-id"_kw, non_blank_text()}});
    // Differs from member_ready_for_next_request() in two ways: the type may be missing or nil,
    // and :ambience is refused. A payload with just a :session-id therefore passes.
    s = with_predicate(std::move(s), "asset list type absent, image or song", [](const Value& p) {
      const Value t = p.get("asset-list-type"_kw);
      return t.is_nil() || t == "image"_kw || t == "song"_kw;
    });
    return merge_specs({session_id_request(), s});
  });
}

// Approving and rejecting share this one spec through the two accessors below, so a change here
// applies to both.
const Value& join_request_moderation_request() {
  return once([] { return merge_specs({session_id_request(), required({{"join-request-id"_kw, non_blank_text()}})}); });
}

const Value& approve_join_request_request() { return join_request_moderation_request(); }
const Value& reject_join_request_request() { return join_request_moderation_request(); }

const Value& session_kick_request() {
  return once([] {
    // Merged with intent_message_base() further down because session_id_request() would make
    // :session-id required, and here it is optional.
    Value s = optional({{"session-id"_kw, uuid_text()},
                        {"member-id"_kw, non_blank_text()},
                        {"target-member-id"_kw, non_blank_text()},
                        {"target-user-id"_kw, non_blank_text()}});
    // Either key will do and both together are fine, unlike the exclusive rule for joining.
    // :target-user-id does not count: sent alone, it fails.
    s = with_predicate(std::move(s), "a target member or a member", [](const Value& p) {
      return has_value(p, "target-member-id"_kw) || has_value(p, "member-id"_kw);
    });
    return merge_specs({intent_message_base(), s});
  });
}

// Granting and revoking control use the kick spec itself, so a key or rule changed for kicking
// changes for them too.
const Value& session_collaborative_control_grant_request() { return session_kick_request(); }
const Value& session_collaborative_control_revoke_request() { return session_kick_request(); }

// The member and the new name are required, while the session may be left out.
const Value& session_member_display_name_update_request() {
  return once([] {
    return merge_specs(
        {intent_message_base(), spec({{"member-display-name"_kw, display_name()}, {"member-id"_kw, non_blank_text()}},
                                     {{"session-id"_kw, uuid_text()}})});
  });
}

const Value& user_display_name_update_request() {
  return once([] {
    return merge_specs({intent_message_base(), required({{"user-display-name"_kw, display_name()}})});
  });
}

const Value& user_display_color_update_request() {
  return once([] {
    return merge_specs(
        {intent_message_base(),
         spec({{"hue"_kw, hue()}, {"saturation"_kw, unit_number()}, {"brightness"_kw, unit_number()}},
              {{"session-id"_kw, uuid_text()}, {"member-id"_kw, non_blank_text()}, {"user-id"_kw, non_blank_text()}})});
  });
}

// The style is judged as one value by the customization module, as are the frames and the style
// override in the next two specs; their inner rules belong there.
const Value& user_visual_style_request() {
  return once([] {
    return merge_specs(
        {intent_message_base(), spec({{"visual-style"_kw, visual_style()}}, {{"user-id"_kw, non_blank_text()}})});
  });
}

const Value& user_location_frames_request() {
  return once([] {
    return merge_specs({intent_message_base(),
                        spec({{"location-frames"_kw, location_frames_text()}}, {{"user-id"_kw, non_blank_text()}})});
  });
}

const Value& user_location_style_override_request() {
  return once([] {
    return merge_specs({intent_message_base(), spec({{"location-style-override"_kw, style_override_text()}},
                                                    {{"user-id"_kw, non_blank_text()}})});
  });
}

const Value& create_scene_request() {
  return once([] {
    // :scene-id is optional when creating and required when updating, which is the one difference
    // between the two specs.
    Value s = spec({{"definition"_kw, any_value()}}, {{"scene-id"_kw, non_blank_text()}});
    s = with_predicate(std::move(s), "the definition's name is not blank", names_a_non_blank_text);
    return merge_specs({intent_message_base(), s});
  });
}

const Value& update_scene_request() {
  return once([] {
    Value s = required({{"definition"_kw, any_value()}, {"scene-id"_kw, non_blank_text()}});
    // The same rule as for creating, so an update has to send the definition's name again even if
    // it has not changed.
    s = with_predicate(std::move(s), "the definition's name is not blank", names_a_non_blank_text);
    return merge_specs({intent_message_base(), s});
  });
}

// Needs just the id: with no :definition in the spec, the rule about its name does not apply.
const Value& delete_scene_request() {
  return once([] { return merge_specs({intent_message_base(), required({{"scene-id"_kw, non_blank_text()}})}); });
}

}  // namespace zorva::intents_framework::specs::requests
