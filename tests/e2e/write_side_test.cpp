// The write side against the development backend over loopback: what each operation posts, what
// it refuses to send, the flags and optimistic writes around a request and their roll-backs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/action/session.h"
#include "app/action/transactions.h"
#include "app/action/transient.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_scene_builder.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "core/log.h"
#include "support/dev_backend_fixture.h"
#include "support/fake_playback.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace write_side_test {

using namespace std::chrono_literals;
using devbackend::Reply;
namespace tx = state::transactions;
using Op = std::function<async::Task<Value>()>;

// Turns EDN text into a Value, so that expected bodies and scripted replies can stand in the tests
// as text. Keywords in the text stay keywords: edn("{:code :boom}") equals the map built with
// "code"_kw and "boom"_kw, which the whole-map comparisons below rely on.
Value edn(std::string_view text) { return edn::read(text); }

// Presets of the built-in owner, an override and a custom scene of the signed-in user, and a
// custom scene of somebody else, with the context values they name.
constexpr const char* kCatalog = R"([
  {:db/id "zorva" :user/id "zorva"}
  {:db/id "ada" :user/id "user-ada"}
  {:db/id "bo" :user/id "bo"}
  {:db/id "casual" :context-value/id "mood/casual" :context-value/type :mood :context-value/value "Casual"}
  {:db/id "stormy" :context-value/id "mood/dark-stormy" :context-value/type :mood :context-value/value "Dark & Stormy"}
  {:db/id "tavern" :context-value/id "location/tavern" :context-value/type :location :context-value/value "Tavern"}
  {:db/id "forest" :context-value/id "location/forest" :context-value/type :location :context-value/value "Forest"}
  {:db/id "unspecified" :context-value/id "location/unspecified" :context-value/type :location :context-value/value "Unspecified"}
  {:db/id "scene-forest" :context-value/id "scene/forest" :context-value/type :scene :context-value/value "Forest"}
  {:db/id "t1" :scene-trigger/id "t1" :scene-trigger/phrase "brawl" :scene-trigger/mood "stormy"}
  {:db/id "p-tavern" :scene/id "p-tavern" :scene/name "Tavern" :scene/creator "zorva" :scene/moods ["casual"]
   :scene/locations ["tavern"] :scene/triggers ["t1"]}
  {:db/id "p-zebra" :scene/id "p-zebra" :scene/name "Zebra" :scene/creator "zorva" :scene/moods ["casual"] :scene/locations ["forest"]}
  {:db/id "ada-tavern" :scene/id "ada-tavern" :scene/name "My Tavern" :scene/creator "ada"
   :scene/override-target "p-tavern" :scene/moods ["stormy"] :scene/locations ["tavern"]}
  {:db/id "ada-forest" :scene/id "ada-forest" :scene/name "Forest" :scene/creator "ada"
   :scene/moods ["casual"] :scene/locations ["forest"]}
  {:db/id "ada-grove" :scene/id "ada-grove" :scene/name "grove" :scene/creator "ada" :scene/moods ["casual"] :scene/locations ["forest"]}
  {:db/id "bo-cave" :scene/id "bo-cave" :scene/name "Cave" :scene/creator "bo" :scene/locations ["forest"]}
])";

// Puts a signed-in Ada with an empty request log in front of a fresh store. The hook that fetches
// a replied snapshot's assets is replaced by one that records its calls, and whose failure a test
// can switch on. The classes further down add a session, a catalog or a playback double on top of
// this.
class WriteSideTest : public zorva::testing::DevBackendTest {
 protected:
  // The order matters. The store is created before anything is written to it, the recording hooks
  // are in before the first request can use them, and the request log is emptied last, because
  // several tests expect no requests at all and would otherwise count those of the sign-in.
  void SetUp() override {
    DevBackendTest::SetUp();
    state::connection::init(state::db::default_conn_config());
    sync::reconcile::reset_for_testing();
    // install() hands back the hooks that were in place. They are kept for TearDown, and for the
    // one test that needs the ordinary asset fetch instead of the recording one.
    previous_hydration_ =
        action::session::asset_hydration_slot().install({[this](Value result) {
                                                           hydrated_.push_back(result);
                                                           // The answer is ready at once, so with these hooks a
                                                           // snapshot is applied without a request for assets.
                                                           // False stands for a fetch that failed, after which
                                                           // the result goes to the second hook.
                                                           return async::Future<bool>::ready(hydration_succeeds_);
                                                         },
                                                         [this](Value result) {
                                                           // The tests' way to make an operation raise after
                                                           // its request has succeeded: with
                                                           // hydration_succeeds_ false and queue_raises_ true,
                                                           // a reply that carries a snapshot leads here and the
                                                           // Error travels up through the operation. With
                                                           // hydration_succeeds_ left true this hook is not
                                                           // reached and nothing is raised.
                                                           if (queue_raises_) throw Error("retry queue refused");
                                                           queued_.push_back(result);
                                                         }});
    sign_in(user_);
    tx::publish_signed_in(user_.user_id, user_.email);
    // user_payload() expects the display name "Ada", which the operations read from the store. The
    // sign-in published just above passes the id and the email, so the name is written separately.
    state::connection::app_transact(
        Value::vector({Value::map({{"user/id"_kw, user_.user_id}, {"user/display-name"_kw, "Ada"}})}));
    // From here on the log holds what the test itself causes. Counts given to until_received()
    // start at this point or at a later clear_requests().
    backend().clear_requests();
  }
  // The installed hooks capture this fixture, so they are taken out before it goes away and before
  // the backend is shut down. previous_hydration_ is moved from here, so a test that installs it
  // earlier has to pass a copy.
  void TearDown() override {
    action::session::asset_hydration_slot().install(std::move(previous_hydration_));
    sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }

  // Hosts a session on the backend and places the user in it locally, as the stream would.
  std::string place_in_hosted_session() {
    // The session is hosted by calling the backend object, not through HTTP, so placing the user
    // leaves no entry in the request log. A test may therefore place the user and still expect
    // that log to be empty.
    const std::string id = backend().sessions().host_session(user_, "Den");
    sync::reconcile::apply_session_placed(backend().sessions().snapshot(id));
    EXPECT_EQ(state::queries::current_session_id(), Value(id));
    // Written again after the placement, so that whatever the applied snapshot holds for this
    // user, the bodies built by user_payload() still carry "Ada".
    state::connection::app_transact(
        Value::vector({Value::map({{"user/id"_kw, user_.user_id}, {"user/display-name"_kw, "Ada"}})}));
    return id;
  }
  // The keyword :absent as the default keeps an attribute that has no value apart from one that
  // holds false. The pending flag of playback, for example, is :absent before the first press and
  // false after a finished one, and the tests tell the two apart.
  static Value ui(const Value& attr) { return state::queries::ui_value(attr, "absent"_kw); }
  // Pumps the loop until the backend has n requests for the path, counted since the log was last
  // cleared. A second request to the same route in one test therefore needs n = 2; with the
  // default of 1 the wait would end at once on the older request and the checks would run too
  // early.
  void until_received(std::string_view path, std::size_t n = 1) {
    pump_until([&] { return backend().requests_to(path).size() >= n; });
  }
  // The four keys that create, join, leave and end have in common. A row adds its own key with
  // assoc, for example the code "ABCD" for a join or the session id for a leave. Bodies are
  // compared whole, so a key added to the operations has to be added here too.
  Value user_payload() const {
    return Value::map({{"user-id"_kw, user_.user_id},
                       {"user-display-name"_kw, "Ada"},
                       {"member-display-name"_kw, "Ada"},
                       {"session-schema-version"_kw, "3.0.0"}});
  }
  // Reads the flag from the store itself, not through the session list or a UI value, so the tests
  // see an optimistic write the moment it is made. A session without the flag gives nil, which
  // equals neither true nor false.
  static Value joinable(const std::string& id) {
    return state::db_api::pull(state::connection::db(), edn("[:session/joinable?]"),
                               Value::vector({"session/id"_kw, id}))
        .get("session/joinable?"_kw);
  }
  // Stores the image asset and has the session show it.
  void show_image(const char* asset_id, const std::string& sid) {
    // The asset goes into the store before the snapshot that names it, because a snapshot keeps
    // its reference only to an asset the store already has. The two empty strings leave the
    // session without a song, which the seek rows of the wire test depend on.
    state::connection::app_transact(Value::vector({Value::map({{"asset/id"_kw, asset_id}})}));
    backend().sessions().set_playback_assets(sid, "", "", asset_id);
    sync::reconcile::apply_session_sync(Value::map({{"session-snapshot"_kw, backend().sessions().snapshot(sid)}}));
  }
  // The ids in list order, so that comparisons also check where an entry was put back. An empty or
  // cleared list gives an empty vector, not nil.
  static Value listed_ids() {
    VectorBuilder out;
    for (const Value& s : tx::session_list().items()) out.conj(s.get("session/id"_kw));
    return std::move(out).build();
  }

  // The results handed to the two hooks, in order of arrival. The tests compare them with what the
  // operation returned, to show that the retry queue gets that same result.
  std::vector<Value> hydrated_, queued_;
  // What the fetch hook answers. The second and third of these switches stay as set for the rest
  // of a test, so a test that goes on to an ordinary success has to set them back itself.
  bool hydration_succeeds_ = true;
  bool queue_raises_ = false;
  // Holds the hooks that were there before SetUp, with ownership, until TearDown moves them back.
  action::session::AssetHydration previous_hydration_;
};

// Operations other than the refresh also post here: a failed join from the list and a removal of a
// session other than the current one. It is a string_view, so queue_reply and set_reply get a
// std::string made from it.
constexpr std::string_view kList = "/v1/session/list-sessions";
// A session of the list, by its id.
constexpr const char* kListed = "00000000-0000-4000-8000-000000000009";

// --- what goes over the wire ---------------------------------------------------------------------

TEST_F(WriteSideTest, EveryOperationPostsItsIntentToItsRouteWithItsBody) {
  // Most rows below take the session id from local state rather than from an argument, so the user
  // has to be placed first. Outside a session those operations answer locally and post nothing.
  const std::string sid = place_in_hosted_session();
  const Value s(sid);
  // The scene rows need these entities: "Tavern" is a preset that Ada overrides, so choosing it
  // has to be sent as the override's id, ada-tavern, while "Nowhere" matches nothing and goes out
  // by name.
  state::connection::app_transact(edn(kCatalog));
  // The "next image" row needs a current image; without one the operation stops with
  // :no-current-image before any request.
  show_image("img-1", sid);
  state::connection::app_transact(
      Value::vector({Value::map({{"user/id"_kw, user_.user_id}, {"user/display-name"_kw, "Ada"}})}));
  zorva::testing::FakePlayback playback;
  // Both "pause" and "play" read this position and send it as their anchor, 1234. The session has
  // no song of its own, so the two seeks fall back to the song loaded on the device and name
  // song-9.
  playback.position_ms = 1234;
  playback.loaded_song = "song-9";
  // op is a function and not a started task, so a row sends nothing until the loop reaches it.
  // body is compared as a whole map: a key too many fails just as a missing one does. refused is
  // non-null where the request is sent but the backend turns it down.
  struct Row {
    const char* name;
    Op op;
    const char* path;
    Value body;
    const char* refused = nullptr;  // why the backend refuses it, when it does
  };
  // The bodies show what is normalised before sending. " abcd " becomes "ABCD" and "  Den 2 "
  // becomes "Den 2", but a member name keeps its blanks. For sensitivities the text "high" gives
  // 0.75, 3 is cut to 0.9 and 0.655 is rounded to 0.66. A nil mood leaves its key out, while a nil
  // scene is sent as nil. The rows run in order in one session: those after "leave" and "end"
  // still name it, since a successful answer alone does not move the user locally.
  const Row rows[] = {
      {"refresh list", [] { return tx::refresh_session_list(); }, "/v1/session/list-sessions", Value::map()},
      {"create", [] { return tx::create_hosted_session(); }, "/v1/session/create-hosted-session", user_payload()},
      {"join by code", [] { return tx::join_session(" abcd "); }, "/v1/session/join-session",
       user_payload().assoc("code"_kw, "ABCD")},
      {"join from the list", [] { return tx::join_session_by_id(kListed); }, "/v1/session/join-session",
       user_payload().assoc("session-id"_kw, kListed)},
      {"leave", [] { return tx::leave_session(); }, "/v1/session/leave-session",
       user_payload().assoc("session-id"_kw, s)},
      {"end", [] { return tx::end_session(); }, "/v1/session/end-session", user_payload().assoc("session-id"_kw, s)},
      {"rename", [s] { return tx::rename_session(s, "  Den 2 "); }, "/v1/session/rename-session",
       Value::map({{"session-id"_kw, s}, {"session-name"_kw, "Den 2"}})},
      {"hide", [] { return tx::hide_session(kListed); }, "/v1/session/hide-session",
       Value::map({{"session-id"_kw, kListed}})},
      {"delete", [] { return tx::delete_session(kListed); }, "/v1/session/delete-session",
       Value::map({{"session-id"_kw, kListed}})},
      {"close", [] { return tx::set_session_open(false); }, "/v1/session/set-session-open",
       Value::map({{"session-id"_kw, s}, {"open?"_kw, false}})},
      {"approve", [] { return tx::approve_join_request("jr-1"); }, "/v1/session/approve-join-request",
       Value::map({{"session-id"_kw, s}, {"join-request-id"_kw, "jr-1"}})},
      {"reject", [] { return tx::reject_join_request("jr-1"); }, "/v1/session/reject-join-request",
       Value::map({{"session-id"_kw, s}, {"join-request-id"_kw, "jr-1"}})},
      {"kick", [] { return tx::kick_member(edn("{:member-id \"m-1\" :user-id \"u-2\"}")); }, "/v1/session/kick",
       Value::map({{"session-id"_kw, s}, {"target-user-id"_kw, "u-2"}, {"target-member-id"_kw, "m-1"}})},
      {"grant", [] { return tx::grant_collaborative_control("m-1"); }, "/v1/session/grant-collaborative-control",
       Value::map({{"session-id"_kw, s}, {"target-member-id"_kw, "m-1"}})},
      {"revoke", [] { return tx::revoke_collaborative_control("m-1"); }, "/v1/session/revoke-collaborative-control",
       Value::map({{"session-id"_kw, s}, {"target-member-id"_kw, "m-1"}})},
      {"display colour",
       [] {
         // The argument supplies just the member id; the session and user ids in the expected body
         // come from local state. The three colour numbers go out as given.
         return tx::submit_current_user_display_color(edn("{:id \"m-1\"}"),
                                                      edn("{:hue 0.5 :saturation 0.25 :brightness 1.0}"));
       },
       "/v1/user/update-display-color",
       Value::map({{"session-id"_kw, s},
                   {"member-id"_kw, "m-1"},
                   {"user-id"_kw, "user-ada"},
                   {"hue"_kw, 0.5},
                   {"saturation"_kw, 0.25},
                   {"brightness"_kw, 1.0}})},
      {"member name", [] { return tx::submit_member_display_name_edit(edn("{:id \"m-1\"}"), " Bo "); },
       "/v1/session/update-display-name",
       Value::map({{"member-display-name"_kw, " Bo "}, {"member-id"_kw, "m-1"}, {"session-id"_kw, s}})},
      {"user name", [] { return tx::submit_current_user_display_name("  Ada L. "); }, "/v1/user/update-display-name",
       edn("{:user-display-name \"Ada L.\"}")},
      {"mood prompts", [] { return tx::set_prompt_mood_changes(false); }, "/v1/session/update-session-settings",
       Value::map({{"session-id"_kw, s}, {"prompt-mood-changes?"_kw, false}})},
      {"analysis details", [] { return tx::set_show_transcript_analysis_details(true); },
       "/v1/session/update-session-settings",
       Value::map({{"session-id"_kw, s}, {"show-transcript-analysis-details?"_kw, true}})},
      {"sensitivity given as text", [] { return tx::set_mood_change_sensitivity("high"); },
       "/v1/session/update-session-settings", Value::map({{"session-id"_kw, s}, {"mood-change-sensitivity"_kw, 0.75}})},
      {"sensitivity above the range", [] { return tx::set_location_change_sensitivity(3); },
       "/v1/session/update-session-settings",
       Value::map({{"session-id"_kw, s}, {"location-change-sensitivity"_kw, 0.9}})},
      {"sensitivity rounded", [] { return tx::set_location_change_sensitivity(0.655); },
       "/v1/session/update-session-settings",
       Value::map({{"session-id"_kw, s}, {"location-change-sensitivity"_kw, 0.66}})},
      {"settings map", [] { return tx::submit_session_settings(edn("{:prompt-scene-changes? true :extra 1}")); },
       "/v1/session/update-session-settings",
       Value::map({{"session-id"_kw, s}, {"prompt-scene-changes?"_kw, true}, {"extra"_kw, 1}})},
      {"stream friendly", [] { return tx::submit_stream_friendly_selection(true); },
       "/v1/session/set-stream-friendly-filter",
       Value::map({{"session-id"_kw, s}, {"stream-friendly-filter"_kw, true}})},
      {"mood", [] { return tx::submit_mood_selection("Dark & Stormy"); }, "/v1/session/set-context",
       Value::map({{"session-id"_kw, s}, {"mood"_kw, "Dark & Stormy"}})},
      {"location", [] { return tx::submit_location_selection("Forest"); }, "/v1/session/set-context",
       Value::map({{"session-id"_kw, s}, {"location"_kw, "Forest"}})},
      {"no mood", [] { return tx::submit_mood_selection(Value()); }, "/v1/session/set-context",
       Value::map({{"session-id"_kw, s}}), "a change that names nothing is refused"},
      {"no scene", [] { return tx::submit_scene_selection(Value()); }, "/v1/session/set-context",
       Value::map({{"session-id"_kw, s}, {"scene"_kw, Value()}})},
      {"an overridden preset goes as the override", [] { return tx::submit_scene_selection("Tavern"); },
       "/v1/session/set-context", Value::map({{"session-id"_kw, s}, {"scene-id"_kw, "ada-tavern"}})},
      {"an unknown scene goes by name", [] { return tx::submit_scene_selection("Nowhere"); }, "/v1/session/set-context",
       Value::map({{"session-id"_kw, s}, {"scene"_kw, "Nowhere"}})},
      {"mood and scene id", [] { return tx::submit_context(edn("{:mood \"Casual\" :scene-id \"p-zebra\"}")); },
       "/v1/session/set-context",
       Value::map({{"session-id"_kw, s}, {"mood"_kw, "Casual"}, {"scene-id"_kw, "p-zebra"}})},
      {"accept", [] { return tx::submit_accept_pending_context_changes(edn("[:scene :scene]")); },
       "/v1/session/accept-pending-context-changes",
       Value::map({{"session-id"_kw, s}, {"accept"_kw, edn("[:scene]")}})},
      {"reject", [] { return tx::submit_reject_pending_context_changes(); },
       "/v1/session/reject-pending-context-changes", Value::map({{"session-id"_kw, s}})},
      {"pause", [] { return tx::pause_session(); }, "/v1/session/pause",
       Value::map({{"session-id"_kw, s}, {"anchor-position-ms"_kw, 1234}})},
      {"play", [] { return tx::play_session(); }, "/v1/session/play",
       Value::map({{"session-id"_kw, s}, {"anchor-position-ms"_kw, 1234}})},
      {"next song", [] { return tx::seek_next_song(); }, "/v1/session/seek-next",
       Value::map({{"session-id"_kw, s}, {"asset-list-type"_kw, "song"_kw}, {"member-current-asset-id"_kw, "song-9"}})},
      {"previous song", [] { return tx::seek_previous_song(); }, "/v1/session/seek-previous",
       Value::map({{"session-id"_kw, s}, {"asset-list-type"_kw, "song"_kw}, {"member-current-asset-id"_kw, "song-9"}})},
      {"next image", [] { return tx::cycle_next_image(); }, "/v1/session/member-ready-for-next",
       Value::map({{"session-id"_kw, s}, {"asset-list-type"_kw, "image"_kw}, {"member-current-asset-id"_kw, "img-1"}})},
  };
  // The rows share the store, so an effect of one is visible to the next. The display name changed
  // by "user name" is checked after the loop, and the rows that expect "Ada" in their body come
  // before it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend().clear_requests();
    const Value result = await<Value>(row.op());
    // The expected outcome is derived from the row: a null refused means success. The refused row
    // still goes through the checks below, since its request does reach the backend.
    EXPECT_EQ(result.get("success"_kw), Value(row.refused == nullptr))
        << to_edn(result) << (row.refused ? row.refused : "");
    // Looks at the row's own route and takes the first request there. Requests to other routes,
    // such as a list refresh that follows an operation, do not disturb the comparison.
    const auto received = backend().requests_to(row.path);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().parsed_body, row.body);
  }
  // "  Ada L. " was sent without its outer blanks, and the same trimmed text is what the store now
  // holds.
  EXPECT_EQ(state::db_api::pull(state::connection::db(), edn("[:user/display-name]"), edn("[:user/id \"user-ada\"]")),
            edn("{:user/display-name \"Ada L.\"}"));
  // After forty-odd operations no playback transition is left open and no loading action is left
  // on the screen; one that forgot its clean-up on the success path would show here.
  EXPECT_EQ(playback.open_transitions(), 0);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
}

// Each operation is called with arguments that would be good enough inside a session, or with the
// one argument under test missing, so the answer is decided before any request. Comparing the
// whole result also shows that it carries no :http/status, which results from the backend have.
TEST_F(WriteSideTest, WithoutASessionNothingIsSentAndTheLocalAnswerComesBack) {
  // Builds the form of a local refusal. The code is a keyword and the message is text, and callers
  // can show the message as it stands.
  auto failure = [](const char* code, const char* message) {
    return Value::map({{"success"_kw, false},
                       {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}})}});
  };
  struct Row {
    const char* name;
    Op op;
    Value expected;
  };
  // Two kinds of answer occur. Operations a user starts from the session screen give a failure
  // with a code and a text, while host actions on requests and members give plain nil. An empty
  // accept list gets the failure here although it gives nil inside a session, so the session is
  // checked before the list. The toggle answers with the text of play.
  const Row rows[] = {
      {"leave", [] { return tx::leave_session(); }, failure("no-active-session", "No active session to leave.")},
      {"end", [] { return tx::end_session(); }, failure("no-active-session", "No active session to end.")},
      {"open", [] { return tx::set_session_open(true); }, failure("no-active-session", "No active session to update.")},
      {"rename a listed session", [] { return tx::rename_session("s-9", "New"); },
       failure("inactive-session", "Only the active session can be renamed right now.")},
      {"rename to blanks", [] { return tx::rename_session(Value(), "   "); },
       failure("blank-session-name", "Session name cannot be blank.")},
      {"approve", [] { return tx::approve_join_request("jr"); }, Value()},
      {"reject", [] { return tx::reject_join_request("jr"); }, Value()},
      {"kick", [] { return tx::kick_member(edn("{:member-id \"m\" :user-id \"u\"}")); }, Value()},
      {"grant", [] { return tx::grant_collaborative_control("m"); }, Value()},
      {"revoke", [] { return tx::revoke_collaborative_control("m"); }, Value()},
      {"member name without a member id", [] { return tx::submit_member_display_name_edit(edn("{}"), "Bo"); }, Value()},
      {"settings", [] { return tx::submit_session_settings(edn("{:prompt-scene-changes? true}")); },
       failure("no-active-session", "No active session to update settings.")},
      {"a sensitivity", [] { return tx::set_mood_change_sensitivity(0.6); },
       failure("no-active-session", "No active session to update settings.")},
      {"stream friendly", [] { return tx::submit_stream_friendly_selection(true); },
       failure("no-active-session", "No active session to update stream friendly mode.")},
      {"context", [] { return tx::submit_mood_selection("Casual"); },
       failure("no-active-session", "No active session to update context.")},
      {"accept nothing", [] { return tx::submit_accept_pending_context_changes(Value::vector()); },
       failure("no-active-session", "No active session to accept pending context changes.")},
      {"reject", [] { return tx::submit_reject_pending_context_changes(); },
       failure("no-active-session", "No active session to reject pending context changes.")},
      {"play", [] { return tx::play_session(); }, failure("no-active-session", "No active session to play.")},
      {"pause", [] { return tx::pause_session(); }, failure("no-active-session", "No active session to pause.")},
      {"toggle", [] { return tx::toggle_session_playback(); },
       failure("no-active-session", "No active session to play.")},
      {"next song", [] { return tx::seek_next_song(); },
       failure("no-active-session", "No active session to seek next song.")},
      {"previous song", [] { return tx::seek_previous_song(); },
       failure("no-active-session", "No active session to seek previous song.")},
      {"next image", [] { return tx::cycle_next_image(); },
       failure("no-active-session", "No active session to advance image.")},
  };
  zorva::testing::FakePlayback playback;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(await<Value>(row.op()), row.expected);
  }
  // Lets work that was started but not awaited run before the log is read; otherwise a request on
  // its way would be overlooked and the emptiness below would prove little.
  settle();
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_TRUE(playback.calls().empty()) << "the playback layer is not touched";
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/selected-mood"_kw), "absent"_kw) << "nothing is selected without a session";
  EXPECT_EQ(ui("ui/playback-pending?"_kw), "absent"_kw);
  // The switches still move.
  EXPECT_EQ(ui("ui/stream-friendly-mode?"_kw), Value(true));
  // The leave without a session is shown, its diagnostic kept beside it (end wrote last).
  EXPECT_EQ(ui("ui/api-error-message"_kw), Value("No active session to end."));
  // The diagnostic belongs to the message beside it and is written together with it, so the text
  // of the later "end" row has replaced that of "leave".
  EXPECT_EQ(ui("ui/api-diagnostic"_kw), Value("current-session-id is nil when End Session was pressed."));

  // In a session a kick still needs its member id.
  place_in_hosted_session();
  // A user id alone is not enough for a kick, and a nil member id is not enough for a grant. Both
  // give nil without a request, even though the user is now in a session.
  EXPECT_EQ(await<Value>(tx::kick_member(edn("{:user-id \"u\"}"))), Value());
  EXPECT_EQ(await<Value>(tx::grant_collaborative_control(Value())), Value());
  settle();
  EXPECT_TRUE(backend().requests().empty());
}

// --- submit: flags, pending join requests, snapshots ---------------------------------------------

TEST_F(WriteSideTest, SubmitHoldsTheLoadingActionAndClearsTheErrorOnlyWhenAskedTo) {
  // The loading action and the error text are two separate pieces of state. The three parts of
  // this test show the default (both are taken over), preserve_loading (neither is touched) and
  // keep_message (the loading action is shown, the text is left).
  place_in_hosted_session();
  tx::set_ui_many(edn("{:ui/api-error-message \"old\"}"));
  // after(1s) counts on the loop's clock, which moves when the test advances it. The reply is
  // therefore held for as long as the test wants, and the state in the middle of a request can be
  // checked without a race.
  backend().queue_reply("/v1/session/rename-session", Reply::edn(edn("{:success true}")).after(1s));
  auto renaming = tx::rename_session(state::queries::current_session_id(), "X");
  until_received("/v1/session/rename-session");
  EXPECT_EQ(ui("ui/loading-action"_kw), "rename-session"_kw);
  // The old error goes as soon as the new request starts, not when it succeeds, so the screen does
  // not show a stale text beside a running action.
  EXPECT_EQ(ui("ui/api-error-message"_kw), "absent"_kw);
  loop().advance(1s);
  await<Value>(renaming);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);

  // A background submission leaves both alone, also when it fails.
  tx::set_ui_many(edn("{:ui/api-error-message \"old\" :ui/loading-action :other}"));
  backend().queue_reply(std::string(kList), Reply::edn(edn("{:success false :error {:code :boom}}"), 500));
  // Calls submit() directly, since its options are the subject here. The HTTP status is added to
  // the result under :http/status, also when the backend's body says it failed.
  const Value failed =
      await<Value>(action::session::submit("list-sessions"_kw, Value::map(), {.preserve_loading = true}));
  EXPECT_EQ(failed.get("http/status"_kw), Value(500));
  EXPECT_EQ(ui("ui/loading-action"_kw), "other"_kw);
  EXPECT_EQ(ui("ui/api-error-message"_kw), Value("old"));

  // Work nobody pressed for (a song-end report) shows its loading action but leaves what the
  // screen says, on success and failure alike.
  for (const int status : {200, 500}) {
    // Written anew in each round, so the round with status 500 does not depend on what the one
    // with 200 left behind.
    tx::set_ui_many(edn("{:ui/api-error-message \"The host declined your request to join.\"}"));
    backend().queue_reply(
        "/v1/session/member-ready-for-next",
        Reply::edn(edn(status == 200 ? "{:success true}" : "{:success false :error {:code :boom}}"), status).after(1s));
    auto reporting = action::session::submit(
        "member-ready-for-next"_kw,
        Value::map({{"session-id"_kw, state::queries::current_session_id()}, {"asset-list-type"_kw, "song"_kw}}),
        {.keep_message = true});
    // The log is not cleared between the rounds, so the second one has to wait for two requests in
    // total.
    until_received("/v1/session/member-ready-for-next", status == 200 ? 1 : 2);
    EXPECT_EQ(ui("ui/loading-action"_kw), "member-ready-for-next"_kw);
    EXPECT_EQ(ui("ui/api-error-message"_kw), Value("The host declined your request to join.")) << status;
    loop().advance(1s);
    await<Value>(reporting);
    EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
    EXPECT_EQ(ui("ui/api-error-message"_kw), Value("The host declined your request to join.")) << status;
  }
}

// The moving flag says that the user is on the way into or out of a session. A failure takes it
// away, a success leaves it to the placement that follows, and a result that comes late must not
// take away the flag of a move begun after it.
TEST_F(WriteSideTest, AMoveKeepsItsFlagUntilItFailsAndNeverClearsANewerMove) {
  constexpr std::string_view kJoin = "/v1/session/join-session";
  backend().queue_reply(std::string(kJoin),
                        Reply::edn(edn("{:success false :error {:code :not-found}}"), 404).after(1s));
  auto joining = tx::join_session("abcd");
  until_received(kJoin);
  // The flag is up while the reply is still held back, so the screen can show the move for the
  // whole time of the request.
  EXPECT_EQ(ui("ui/moving"_kw), "join-session"_kw);
  loop().advance(1s);
  EXPECT_EQ(await<Value>(joining).get("success"_kw), Value(false));
  EXPECT_EQ(ui("ui/moving"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/session-stage"_kw), "join-input"_kw) << "the room-code entry stays open";

  // A failed move whose flag was taken over by a newer one leaves the newer one.
  backend().queue_reply(std::string(kJoin), Reply::edn(edn("{:success false}"), 409).after(1s));
  auto stale = tx::join_session("abcd");
  until_received(kJoin, 2);
  // Begins another move while the second join is waiting for its reply. When the 409 arrives, the
  // flag is no longer the join's own, and the failing join has to leave it alone; clearing without
  // looking would end the display of a move still under way.
  action::transient::begin_move("create-hosted-session"_kw);
  loop().advance(1s);
  await<Value>(stale);
  EXPECT_EQ(ui("ui/moving"_kw), "create-hosted-session"_kw);

  // A successful move stays until the placement clears it.
  await<Value>(tx::create_hosted_session());
  // The creation was accepted, but no snapshot has placed the user yet. Clearing the flag here
  // would leave a gap in which the user seems to be neither moving nor in the new session.
  EXPECT_EQ(ui("ui/moving"_kw), "create-hosted-session"_kw);

  // A failed join from the list refreshes the list.
  backend().clear_requests();
  backend().queue_reply(std::string(kJoin), Reply::edn(edn("{:success false}"), 409));
  await<Value>(tx::join_session_by_id("s-9"));
  // The join's result does not promise that the refresh has been sent already, so the test waits
  // for it. The refresh matters because the failed entry came from a list that may be out of date.
  until_received(kList);
}

// Follows one reply through the steps after a request: find the snapshot, have its assets fetched,
// apply it, and queue the result for a retry if the fetch failed. The fetch is made to fail here,
// and the snapshot still has to arrive in the store.
TEST_F(WriteSideTest, ARepliedSnapshotIsHydratedAndAppliedAndAPendingJoinIsRecorded) {
  const std::string sid = place_in_hosted_session();
  // The backend's session moves on; the reply carries its snapshot in the deepest place.
  backend().sessions().change(sid, [](Value w) { return w.assoc("session/name"_kw, "Renamed"); });
  // Taken after the change, so it carries the new name together with the version that belongs to
  // it; both are compared with the store below.
  const Value snapshot = backend().sessions().snapshot(sid);
  // The snapshot sits under :action-result, :data and :tx-result, three maps down. Other tests put
  // it at the top level of the reply, so both places have to be looked at.
  const Value reply = Value::map(
      {{"success"_kw, true},
       {"action-result"_kw,
        Value::map({{"data"_kw, Value::map({{"tx-result"_kw, Value::map({{"session-snapshot"_kw, snapshot}})}})}})}});
  backend().queue_reply("/v1/session/rename-session", Reply::edn(reply));
  hydration_succeeds_ = false;
  const Value result = await<Value>(tx::rename_session(Value(sid), "Renamed"));
  // The status is the one thing added. Neither the snapshot's removal nor a note about the failed
  // fetch may change what the caller sees.
  EXPECT_EQ(result, reply.assoc("http/status"_kw, 200)) << "returned as the client gave it";
  EXPECT_EQ(state::db_api::pull(state::connection::db(), edn("[:session/name :session/version]"),
                                Value::vector({"session/id"_kw, sid})),
            Value::map({{"session/name"_kw, "Renamed"}, {"session/version"_kw, backend().sessions().version(sid)}}));
  ASSERT_EQ(hydrated_.size(), 1u);
  EXPECT_EQ(queued_, std::vector<Value>{result}) << "a failed fetch is queued for a retry";

  // Without a snapshot nothing is applied and the result stays as the client gave it.
  queued_.clear();
  hydration_succeeds_ = true;
  // The queued reply is used up, so the backend itself answers now, with a success that carries no
  // snapshot. An empty queued_ shows that a missing snapshot does not count as a failed fetch.
  EXPECT_EQ(await<Value>(tx::rename_session(Value(sid), "Again")), edn("{:success true :http/status 200}"));
  EXPECT_TRUE(queued_.empty());
  // Applying a result without a snapshot reports :missing instead of raising, so callers can pass
  // on any successful result.
  EXPECT_EQ(action::session::apply_session_snapshot(edn("{:success true}")),
            edn("{:status :missing :reason :missing-session-snapshot}"));

  // A join that waits for the host is the user's own pending request.
  const Value request = edn("{:join-request/id \"jr-7\" :join-request/session {:session/id \"s-far\"}}");
  // The reply is a success but its status is :pending: the user is not in the session yet. The
  // request map is stored as received, the far session's id included.
  backend().queue_reply(
      "/v1/session/join-session",
      Reply::edn(Value::map({{"success"_kw, true}, {"status"_kw, "pending"_kw}, {"join-request"_kw, request}})));
  await<Value>(tx::join_session("wxyz"));
  EXPECT_EQ(ui("ui/pending-join-request"_kw), request);
  EXPECT_EQ(ui("ui/moving"_kw), "absent"_kw) << "the request reached the backend: no move is left to give up on";
}

// Uses the real fetch in place of the recording hooks, to check the order of the two steps: had
// the snapshot been applied first, its song would name an asset the store does not know.
TEST_F(WriteSideTest, ByDefaultTheRepliedSnapshotsAssetsAreFetchedBeforeItIsApplied) {
  const std::string sid = place_in_hosted_session();
  // Passed as a copy, so previous_hydration_ still holds the hooks when TearDown moves them back.
  action::session::asset_hydration_slot().install(previous_hydration_);
  // Known to the backend but not to the local store, so the fetch has something to do.
  backend().sessions().add_asset(edn("{:asset/id \"song-5\" :asset/name \"Reel\"}"));
  backend().sessions().set_playback_assets(sid, "song-5", "", "");
  backend().queue_reply(
      "/v1/session/set-session-open",
      Reply::edn(Value::map({{"success"_kw, true}, {"session-snapshot"_kw, backend().sessions().snapshot(sid)}})));
  await<Value>(tx::set_session_open(true));
  // One request for the whole snapshot. The two empty asset ids set above are not asked for; the
  // body names song-5 alone.
  ASSERT_EQ(backend().requests_to("/v1/assets/by-ids").size(), 1u);
  EXPECT_EQ(backend().requests_to("/v1/assets/by-ids").front().parsed_body, edn("{:asset-ids [\"song-5\"]}"));
  EXPECT_EQ(state::queries::get_session_playback_state().get("current-song-asset-id"_kw), Value("song-5"))
      << "stored in time for the snapshot to keep its song";
}

TEST_F(WriteSideTest, ASnapshotTheStoreRefusesFlagsTheSuccessfulResult) {
  const std::string sid = place_in_hosted_session();
  // An otherwise complete snapshot with one pending change whose analysis source is "nowhere",
  // which the store refuses. The failure thus comes from applying the snapshot, after the request
  // has gone well.
  const Value broken = backend()
                           .sessions()
                           .snapshot(sid)
                           .assoc("session/version"_kw, 9)
                           .assoc("session/pending-context-changes"_kw,
                                  edn("{:session-context-pending-changes/id \"p1\" "
                                      ":session-context-pending-changes/analysis-source \"nowhere\"}"));
  backend().queue_reply("/v1/session/set-session-open",
                        Reply::edn(Value::map({{"success"_kw, true}, {"session-snapshot"_kw, broken}})));
  const Value result = await<Value>(tx::set_session_open(false));
  // The backend did what was asked, so the result stays a success; turning it into a failure would
  // invite a second attempt at something already done. That the local copy is behind is said in
  // separate keys.
  EXPECT_EQ(result.get("success"_kw), Value(true));
  EXPECT_EQ(result.get("local-session-sync-failed?"_kw), Value(true));
  EXPECT_EQ(result.get("local-session-sync-error"_kw).get("status"_kw), "failed"_kw);
}

// The error is made to arise after the reply, in the retry queue hook. It has to pass through the
// operation to its caller, but the flags must be cleared on the way, or the screen would stay in
// its loading state for good.
TEST_F(WriteSideTest, ARaisedErrorReachesTheCallerAfterTheFlagsAreCleared) {
  place_in_hosted_session();
  hydration_succeeds_ = false;
  queue_raises_ = true;
  // set_reply answers each further request to the route until it is replaced or cleared, whereas
  // queue_reply is used up by one request.
  backend().set_reply("/v1/session/create-hosted-session",
                      Reply::edn(edn("{:success true :session-snapshot {:session/id \"x\"}}")));
  auto creating = tx::create_hosted_session();
  // Pumps until the task has finished, without taking its result, so that the error comes out of
  // get() in the next line and can be checked there.
  pump_until([&] { return creating.is_ready(); });
  EXPECT_THROW(creating.get(), Error);
  EXPECT_EQ(ui("ui/moving"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);

  // The session list turns the error into its own failure.
  backend().set_reply(std::string(kList), Reply::edn(edn("{:success true :session-snapshot {:session/id \"x\"}}")));
  tx::set_ui_value("ui/session-list"_kw, edn("[{:session/id \"kept\"}]"));
  // The refresh does not let the error through: its text, "retry queue refused", becomes the
  // message of an ordinary failure. Callers that start a refresh on the side then need no handling
  // for an exception.
  EXPECT_EQ(await<Value>(tx::refresh_session_list()),
            edn("{:success false :error {:code :session-list-failed :message \"retry queue refused\"}}"));
  EXPECT_EQ(ui("ui/session-list-status"_kw), "error"_kw);
  // The list from before the failed refresh stays visible. The status tells of the error, and the
  // entries can still be used.
  EXPECT_EQ(listed_ids(), edn("[\"kept\"]"));
}

// --- the session list ----------------------------------------------------------------------------

TEST_F(WriteSideTest, TheLaterRefreshWinsWhenRepliesArriveOutOfOrder) {
  // The first refresh is answered after two seconds and the second after one, so the replies
  // arrive in the reverse order: "second" at 1 s and "first" at 2 s. What the list shows is
  // decided by which refresh was started last, not by which reply came last.
  backend().queue_reply(std::string(kList),
                        Reply::edn(edn("{:success true :sessions [{:session/id \"first\"}]}")).after(2s));
  // These sessions lie deeper in the reply, under :action-result and :data, while those of the
  // first reply are at the top. Both forms are read.
  backend().queue_reply(
      std::string(kList),
      Reply::edn(edn("{:success true :action-result {:data {:sessions [{:session/id \"second\"}]}}}")).after(1s));
  auto first = tx::refresh_session_list();
  until_received(kList);
  auto second = tx::refresh_session_list();
  // Both requests have to be out before the clock moves. A request that left after the advance
  // would have its delay counted from a later time and the order would no longer be the one
  // wanted.
  until_received(kList, 2);
  EXPECT_EQ(ui("ui/session-list-status"_kw), "loading"_kw);
  loop().advance(1s);
  await<Value>(second);
  EXPECT_EQ(listed_ids(), edn("[\"second\"]"));
  loop().advance(1s);
  const Value stale = await<Value>(first);
  EXPECT_EQ(get_in(stale, {"sessions"_kw, 0, "session/id"_kw}), Value("first")) << "its caller still gets it";
  EXPECT_EQ(listed_ids(), edn("[\"second\"]"));
  EXPECT_EQ(ui("ui/session-list-status"_kw), "loaded"_kw);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw) << "never the screen's loading action";

  // A stale failure writes nothing either.
  backend().queue_reply(std::string(kList), Reply::edn(edn("{:success false}"), 500).after(2s));
  // The failure is due at 2 s and the empty success at 1 s, so the older request again ends last.
  // Had it written its outcome, the status would be :error instead of :loaded.
  backend().queue_reply(std::string(kList), Reply::edn(edn("{:success true}")).after(1s));
  auto failing = tx::refresh_session_list();
  until_received(kList, 3);
  auto empty = tx::refresh_session_list();
  until_received(kList, 4);
  loop().advance(2s);
  await<Value>(failing);
  await<Value>(empty);
  EXPECT_EQ(ui("ui/session-list-status"_kw), "loaded"_kw);
  EXPECT_EQ(listed_ids(), edn("[]")) << "a success without sessions empties the list";
  // An empty list is kept as no value at all, which listed_ids() reads as an empty vector.
  EXPECT_EQ(ui("ui/session-list"_kw), "absent"_kw);
}

// --- optimistic writes and their roll-backs ------------------------------------------------------

TEST_F(WriteSideTest, AFailedRemovalPutsBackOnlyItsOwnEntry) {
  const std::string sid = place_in_hosted_session();
  tx::set_ui_value("ui/session-list"_kw,
                   Value::vector({Value::map({{"session/id"_kw, "a"}}), Value::map({{"session/id"_kw, sid}}),
                                  Value::map({{"session/id"_kw, "c"}})}));
  // The failing hide takes two seconds and the delete one, so the delete and the refresh after it
  // are finished before the roll-back runs.
  backend().queue_reply("/v1/session/hide-session",
                        Reply::edn(edn("{:success false :error {:code :nope}}"), 500).after(2s));
  backend().queue_reply("/v1/session/delete-session", Reply::edn(edn("{:success true}")).after(1s));
  // The refresh that follows the delete brings just the current session. The list is therefore
  // replaced between the optimistic removal of "a" and its return.
  backend().queue_reply(
      std::string(kList),
      Reply::edn(
          Value::map({{"success"_kw, true}, {"sessions"_kw, Value::vector({Value::map({{"session/id"_kw, sid}})})}})));
  log::Capture capture;
  auto hiding = tx::hide_session("a");
  EXPECT_EQ(listed_ids(), Value::vector({sid, "c"})) << "gone before the request left";
  // The entry goes in the call itself, before the loop has run: the list is already changed while
  // the log is still empty.
  EXPECT_TRUE(backend().requests().empty());
  auto deleting = tx::delete_session("c");
  until_received("/v1/session/hide-session");
  until_received("/v1/session/delete-session");
  EXPECT_EQ(listed_ids(), Value::vector({sid}));
  EXPECT_EQ(ui("ui/moving"_kw), "absent"_kw) << "deleting another session moves nobody";
  loop().advance(1s);
  await<Value>(deleting);
  until_received(kList);  // a removal of another session refreshes the list
  loop().advance(1s);
  const Value failed = await<Value>(hiding);
  EXPECT_EQ(failed.get("http/status"_kw), Value(500));
  // The removal's failure is logged once, with its status and intent, so two removals running at
  // the same time can be told apart.
  const auto lines = capture.lines_starting("session removal failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(":http-status 500"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(":intent :hide-session"), std::string::npos) << lines[0];
  // The steps are [a, sid, c], then [sid, c] after the hide, [sid] after the delete, [sid] again
  // from the refresh, and [a, sid] after the failure. "a" returns to the front where it was, not
  // to the end.
  EXPECT_EQ(listed_ids(), Value::vector({"a", sid})) << "the failed hide comes back, the delete stays done";
}

// Deleting the session one is in takes the user out of it and so counts as a move; hiding it just
// removes the entry from a list.
TEST_F(WriteSideTest, DeletingTheCurrentSessionMovesAndHidingItDoesNot) {
  const std::string sid = place_in_hosted_session();
  tx::set_ui_value("ui/session-list"_kw, Value::vector({Value::map({{"session/id"_kw, sid}})}));
  backend().queue_reply("/v1/session/delete-session", Reply::edn(edn("{:success false}"), 500).after(1s));
  auto deleting = tx::delete_session(Value(sid));
  until_received("/v1/session/delete-session");
  EXPECT_EQ(ui("ui/moving"_kw), "delete-session"_kw);
  loop().advance(1s);
  await<Value>(deleting);
  // The failed delete puts the entry back, so the hide that follows starts from the same list.
  EXPECT_EQ(listed_ids(), Value::vector({sid}));

  backend().queue_reply("/v1/session/hide-session", Reply::edn(edn("{:success true}")).after(1s));
  auto hiding = tx::hide_session(Value(sid));
  until_received("/v1/session/hide-session");
  EXPECT_EQ(ui("ui/moving"_kw), "absent"_kw);
  loop().advance(1s);
  await<Value>(hiding);
  // Gives a refresh started on the side the time to show itself before the log is checked for its
  // absence.
  settle();
  EXPECT_TRUE(backend().requests_to(kList).empty()) << "the current session leaves through its snapshot";
}

// The flag is written before the request and put back after a failure, but just as long as the
// store still holds the value this operation wrote. That comparison keeps a late failure from
// overwriting news that arrived in between.
TEST_F(WriteSideTest, TheJoinableFlagIsRestoredOnlyWhileItHoldsTheOptimisticValue) {
  const std::string sid = place_in_hosted_session();
  ASSERT_EQ(joinable(sid), Value(true));
  constexpr std::string_view kOpen = "/v1/session/set-session-open";
  // Set for good and not queued, because both attempts to close the session are to fail in the
  // same way.
  backend().set_reply(std::string(kOpen), Reply::edn(edn("{:success false}"), 500).after(1s));
  auto closing = tx::set_session_open(false);
  EXPECT_EQ(joinable(sid), Value(false)) << "closed before the request left";
  until_received(kOpen);
  loop().advance(1s);
  await<Value>(closing);
  EXPECT_EQ(joinable(sid), Value(true)) << "the failure puts the flag back";

  // A snapshot that reopens it during the request wins: the roll-back writes nothing over it.
  auto closing_again = tx::set_session_open(false);
  until_received(kOpen, 2);
  EXPECT_EQ(joinable(sid), Value(false));
  // The change is made in the backend and comes in through the ordinary sync, as a real update
  // would. The store then holds true while the request still counts on its own false, so the 500
  // that follows finds nothing of its own to take back.
  backend().sessions().change(sid, [](Value w) { return w.assoc("session/joinable?"_kw, true); });
  sync::reconcile::apply_session_sync(Value::map({{"session-snapshot"_kw, backend().sessions().snapshot(sid)}}));
  ASSERT_EQ(joinable(sid), Value(true));
  loop().advance(1s);
  await<Value>(closing_again);
  EXPECT_EQ(joinable(sid), Value(true));
  // Asks for the roll-back directly: the optimistic value named is false, the store holds true,
  // and nil says that no write was made.
  EXPECT_EQ(tx::restore_session_joinable(Value(sid), false, false), Value()) << "no write over a newer value";

  // A send that raises restores the flag and passes the error on.
  auto raising = tx::submit_session_open_optimistically(
      Value(sid), false, [](Value) -> async::Task<Value> { throw Error("transport exploded"); });
  // The sender passed in raises instead of answering, so there is no result map to look at. The
  // flag goes from true to false and back to true, and the error still reaches the caller.
  pump_until([&] { return raising.is_ready(); });
  EXPECT_THROW(raising.get(), Error);
  EXPECT_EQ(joinable(sid), Value(true));
}

// --- session settings ------------------------------------------------------------------------------

// A setting shows at once; a refusal shows the session's own value again, with the refusal's
// text, unless a snapshot brought the session's value meanwhile.
TEST_F(WriteSideTest, SettingsShowAtOnceAndComeBackToTheSessionsValueWhenRefused) {
  const std::string sid = place_in_hosted_session();
  // Reads one attribute of the session from the store; nil means that the session has no such
  // attribute, which is not the same as false.
  auto session_value = [&](const char* attr) {
    return state::db_api::pull(state::connection::db(), Value::vector({Value::keyword(attr)}),
                               Value::vector({"session/id"_kw, sid}))
        .get(Value::keyword(attr));
  };
  constexpr std::string_view kSettings = "/v1/session/update-session-settings";
  const Reply refusal =
      Reply::edn(edn("{:success false :error {:code :forbidden :message \"Not yours to change.\"}}"), 403).after(1s);
  // Refuses each settings request of this test until clear_replies() further down.
  backend().set_reply(std::string(kSettings), refusal);
  ASSERT_EQ(ui("ui/prompt-location-changes?"_kw), Value(false));
  // The switch shows false although the session has no value at all. The starting point is
  // recorded for both places, because the roll-back has to lead back to exactly this pair.
  ASSERT_EQ(session_value("session-settings/prompt-location-changes?"), Value());
  auto prompting = tx::set_prompt_location_changes(true);
  EXPECT_EQ(ui("ui/prompt-location-changes?"_kw), Value(true)) << "the switch moves first";
  EXPECT_EQ(session_value("session-settings/prompt-location-changes?"), Value(true));
  until_received(kSettings);
  EXPECT_EQ(ui("ui/loading-action"_kw), "update-session-settings"_kw);
  loop().advance(1s);
  EXPECT_EQ(await<Value>(prompting).get("http/status"_kw), Value(403));
  EXPECT_EQ(ui("ui/prompt-location-changes?"_kw), Value(false)) << "back to what it was";
  // The roll-back takes the attribute away. Writing false would look the same on the screen but
  // would give the session a setting it did not have.
  EXPECT_EQ(session_value("session-settings/prompt-location-changes?"), Value()) << "the session had none";
  EXPECT_EQ(ui("ui/api-error-message"_kw), Value("Not yours to change."));

  // The other settings alike; a sensitivity the session had comes back as it was.
  state::connection::app_transact(Value::vector({Value::map(
      {{"db/id"_kw, Value::vector({"session/id"_kw, sid})}, {"session-settings/mood-change-sensitivity"_kw, 0.6}})}));
  auto details = tx::set_show_transcript_analysis_details(true);
  EXPECT_EQ(session_value("session-settings/show-transcript-analysis-details?"), Value(true));
  // This setting has no value of its own among the UI's attributes; the optimistic write shows in
  // the session alone.
  EXPECT_EQ(ui("ui/show-transcript-analysis-details?"_kw), "absent"_kw);
  auto sensitivity = tx::set_mood_change_sensitivity(Value());
  // nil stands for the default, so 0.6 becomes 0.75 at once, and after the refusal the session's
  // 0.6 has to return rather than the default.
  EXPECT_EQ(session_value("session-settings/mood-change-sensitivity"), Value(0.75));
  // One request came from the first part and two from here. Both are waited for, so that a single
  // advance answers them together.
  until_received(kSettings, 3);
  loop().advance(1s);
  await<Value>(details);
  await<Value>(sensitivity);
  EXPECT_EQ(session_value("session-settings/show-transcript-analysis-details?"), Value());
  EXPECT_EQ(session_value("session-settings/mood-change-sensitivity"), Value(0.6));

  // A snapshot that arrives while the request runs holds the session's value: it stays.
  auto scene = tx::set_prompt_scene_changes(false);
  until_received(kSettings, 4);
  // The snapshot carries true and a version one higher than the backend's, so it is newer than
  // what the store has. When the refusal of false arrives, the store no longer holds false, and
  // the roll-back leaves the snapshot's value in both places.
  sync::reconcile::apply_session_sync(
      Value::map({{"session-snapshot"_kw, backend()
                                              .sessions()
                                              .snapshot(sid)
                                              .assoc("session/version"_kw, backend().sessions().version(sid) + 1)
                                              .assoc("session-settings/prompt-scene-changes?"_kw, true)}}));
  EXPECT_EQ(ui("ui/prompt-scene-changes?"_kw), Value(true));
  loop().advance(1s);
  await<Value>(scene);
  EXPECT_EQ(ui("ui/prompt-scene-changes?"_kw), Value(true));
  EXPECT_EQ(session_value("session-settings/prompt-scene-changes?"), Value(true));

  // Accepted, the value stays.
  backend().clear_replies();
  // With the scripted refusal gone the backend handles the intent itself, and an accepted setting
  // stays in both places as it was first written.
  backend().sessions().set_session_intents(true);
  EXPECT_EQ(await<Value>(tx::set_prompt_location_changes(true)).get("success"_kw), Value(true));
  EXPECT_EQ(ui("ui/prompt-location-changes?"_kw), Value(true));
  EXPECT_EQ(session_value("session-settings/prompt-location-changes?"), Value(true));

  // The translation from a settings map to attributes keeps the known keys, drops :volume and
  // turns the nil sensitivity into 0.75. A map with nothing known in it, as in the line after,
  // gives nil and writes nothing.
  EXPECT_EQ(tx::session_settings_local_tx(edn("{:prompt-scene-changes? false :volume 1 :mood-change-sensitivity nil}")),
            edn("{:session-settings/prompt-scene-changes? false :session-settings/mood-change-sensitivity 0.75}"));
  EXPECT_EQ(tx::write_session_settings_local(edn("{:volume 1}")), Value());
}

// The filter may change what is played, so the request runs between prepare-track-change and
// finish-track-change. Each of the three parts ends differently: a refusal, an error from the
// request and an error from the finish. In each the bracket has to be closed and the loading
// action gone.
TEST_F(WriteSideTest, TheStreamFriendlyFilterRunsInsideOneTrackChangeOnEveryPath) {
  const std::string sid = place_in_hosted_session();
  zorva::testing::FakePlayback playback;
  constexpr std::string_view kFilter = "/v1/session/set-stream-friendly-filter";
  backend().queue_reply(std::string(kFilter), Reply::edn(edn("{:success false}"), 500).after(1s));
  auto filtering = tx::submit_stream_friendly_selection(true);
  until_received(kFilter);
  EXPECT_EQ(ui("ui/loading-action"_kw), "set-stream-friendly-filter"_kw);
  EXPECT_EQ(state::db_api::pull(state::connection::db(), edn("[:session-context/stream-friendly-mode?]"),
                                Value::vector({"session/id"_kw, sid})),
            edn("{:session-context/stream-friendly-mode? true}"));
  // The bracket is open while the request is under way, not just before or after it.
  EXPECT_EQ(playback.open_track_changes(), 1);
  loop().advance(1s);
  EXPECT_EQ(await<Value>(filtering).get("success"_kw), Value(false));
  // One prepare and one finish, in this order, although the request was refused.
  EXPECT_EQ(playback.ops(), (std::vector<std::string>{"prepare-track-change", "finish-track-change"}));
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
  EXPECT_EQ(state::db_api::pull(state::connection::db(), edn("[:session-context/stream-friendly-mode?]"),
                                Value::vector({"session/id"_kw, sid})),
            Value())
      << "refused, the session's own value (none) shows again";
  EXPECT_NE(ui("ui/stream-friendly-mode?"_kw), Value(true));

  // A request that raises still closes the track change and the loading action.
  playback.clear();
  hydration_succeeds_ = false;
  queue_raises_ = true;
  // The reply is a success with a snapshot; together with the two switches above it makes the
  // retry queue hook raise. The error thus comes from inside the bracket.
  backend().queue_reply(std::string(kFilter), Reply::edn(edn("{:success true :session-snapshot {:session/id \"x\"}}")));
  auto raising = tx::submit_stream_friendly_selection(false);
  pump_until([&] { return raising.is_ready(); });
  EXPECT_THROW(raising.get(), Error);
  EXPECT_EQ(playback.open_track_changes(), 0);
  // Closed exactly once: the path of the error must not run the finish a second time.
  EXPECT_EQ(playback.count("finish-track-change"), 1);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);

  // So does a playback layer that raises while finishing.
  queue_raises_ = false;
  playback.clear();
  // From now on the finishing call itself raises. hydration_succeeds_ is still false here, but the
  // queue hook no longer raises, so the one error left is that of the playback layer.
  playback.failing.insert("finish-track-change");
  auto failing_finish = tx::submit_stream_friendly_selection(true);
  pump_until([&] { return failing_finish.is_ready(); });
  EXPECT_THROW(failing_finish.get(), Error);
  EXPECT_EQ(playback.open_track_changes(), 0);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
}

// --- session history ---------------------------------------------------------------------------

TEST_F(WriteSideTest, DeletingHistorySendsDistinctTextIdsAndRemovesEveryEventAfterSuccess) {
  // The ids are fine here, so it is the lack of a session that decides. In the session further
  // down an empty vector gets its own text.
  EXPECT_EQ(
      await<Value>(tx::delete_session_transcripts(edn("[\"tr-1\"]"))),
      edn("{:success false :error {:code :no-active-session :message \"No active session to delete history from.\"}}"));
  const std::string sid = place_in_hosted_session();
  EXPECT_EQ(await<Value>(tx::delete_session_transcripts(Value::vector())),
            edn("{:success false :error {:code :no-transcripts :message \"There is no session history to delete.\"}}"));
  settle();
  EXPECT_TRUE(backend().requests().empty());

  state::connection::app_transact(
      Value::vector({Value::map({{"session/id"_kw, sid},
                                 {"session/history-events"_kw,
                                  edn("[{:session-history-event/id \"h1\"} {:session-history-event/id \"h2\"}]")}}),
                     edn("{:session-transcript/id \"tr-1\"}"), edn("{:session-transcript/id \"tr-2\"}")}));
  // Asks by the identity attribute itself, so nil from the pull means that no such entity is left.
  auto stored = [](const char* attr, const char* id) {
    return !state::db_api::pull(state::connection::db(), Value::vector({Value::keyword(attr)}),
                                Value::vector({Value::keyword(attr), id}))
                .is_nil();
  };
  constexpr std::string_view kDelete = "/v1/session/delete-transcripts";
  backend().queue_reply(std::string(kDelete), Reply::edn(edn("{:success false}"), 500));
  await<Value>(tx::delete_session_transcripts(edn("[\"tr-1\"]")));
  EXPECT_TRUE(stored("session-history-event/id", "h1")) << "a failure removes nothing";

  // Of the five entries the 7 and the keyword are not text and the second "tr-1" is a repetition,
  // so ["tr-1" "gone"] is sent. "gone" is not in the local store, and it is still passed on: the
  // backend decides which ids exist.
  const Value result = await<Value>(tx::delete_session_transcripts(edn("[\"tr-1\" 7 \"tr-1\" :x \"gone\"]")));
  EXPECT_EQ(result.get("success"_kw), Value(true));
  EXPECT_EQ(backend().requests_to(kDelete).back().parsed_body,
            Value::map({{"session-id"_kw, sid}, {"transcript-ids"_kw, edn("[\"tr-1\" \"gone\"]")}}));
  EXPECT_FALSE(stored("session-transcript/id", "tr-1"));
  EXPECT_TRUE(stored("session-transcript/id", "tr-2"));
  // The named transcript goes and tr-2 stays, but both history events are removed, though the
  // request named neither. A maintainer who limits this to events of the named transcripts changes
  // the behaviour checked here.
  EXPECT_FALSE(stored("session-history-event/id", "h1"));
  EXPECT_FALSE(stored("session-history-event/id", "h2"));
}

// --- context --------------------------------------------------------------------------------------

class ContextTest : public WriteSideTest {
 protected:
  // The catalog comes before the session, so the context values and scenes that the choices refer
  // to are there when the session is placed.
  void SetUp() override {
    WriteSideTest::SetUp();
    state::connection::app_transact(edn(kCatalog));
    sid_ = place_in_hosted_session();
  }
  // Follows the UI's reference to the selected entity and returns that entity's id, so one helper
  // serves moods, locations and scenes. Without a selection the result is nil.
  static Value selected(const char* attr, const char* id_attr) {
    return get_in(state::db_api::pull(
                      state::connection::db(),
                      Value::vector({Value::map({{Value::keyword(attr), Value::vector({Value::keyword(id_attr)})}})}),
                      state::db::ui_ref()),
                  {Value::keyword(attr), Value::keyword(id_attr)});
  }
  std::string sid_;
  zorva::testing::FakePlayback playback_;
};

constexpr std::string_view kSetContext = "/v1/session/set-context";

// A mood can change the music, so its request is wrapped in a track change. The choice is visible
// before the request leaves and is taken back if the backend refuses it.
TEST_F(ContextTest, AMoodIsSelectedAtOnceAndSentInsideOneTrackChangeThatArmsTheTransition) {
  backend().queue_reply(std::string(kSetContext),
                        Reply::edn(edn("{:success false :error {:code :forbidden}}"), 403).after(1s));
  auto choosing = tx::submit_mood_selection("dark stormy");
  // "dark stormy" finds the value named "Dark & Stormy": case and the "&" do not count in the
  // match. No pumping has happened yet, so the selection is made in the call itself.
  EXPECT_EQ(selected("ui/selected-mood", "context-value/id"), Value("mood/dark-stormy"));
  until_received(kSetContext);
  EXPECT_EQ(ui("ui/loading-action"_kw), "set-context"_kw);
  EXPECT_EQ(playback_.open_track_changes(), 1);
  // true distinguishes a change of context from a seek, which prepares its track change with
  // false.
  EXPECT_EQ(playback_.calls().front().args, edn("[true]")) << "the location transition is armed";
  loop().advance(1s);
  EXPECT_EQ(await<Value>(choosing).get("http/status"_kw), Value(403));
  EXPECT_EQ(selected("ui/selected-mood", "context-value/id"), Value("mood/calm"))
      << "a refused choice goes back to the one before";
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
  EXPECT_EQ(playback_.ops(), (std::vector<std::string>{"prepare-track-change", "finish-track-change"}));

  // "Dark & Stormy" is the same context value.
  tx::set_selected_mood(Value());
  // The earlier reply was used up, so the backend accepts this one and the selection stays. The
  // mood was cleared just before, so it can only come from this call.
  await<Value>(tx::submit_mood_selection("Dark & Stormy"));
  EXPECT_EQ(selected("ui/selected-mood", "context-value/id"), Value("mood/dark-stormy"));
}

// A scene name is resolved against the catalog before it is selected, with the user's override put
// ahead of the preset it replaces. A scene alone opens no track change; one together with a
// location does.
TEST_F(ContextTest, SceneChoicesResolveLocallyAndNeverTouchPlayback) {
  await<Value>(tx::submit_scene_selection("Tavern"));
  // The preset p-tavern carries this name, but Ada's override ada-tavern targets it and is
  // selected in its place. "Zebra" has no override and stays p-zebra.
  EXPECT_EQ(selected("ui/selected-scene", "scene/id"), Value("ada-tavern"));
  await<Value>(tx::submit_scene_selection("Nowhere"));
  EXPECT_EQ(selected("ui/selected-scene", "scene/id"), Value()) << "an unknown name clears the selection";
  await<Value>(tx::submit_scene_selection("Zebra"));
  EXPECT_EQ(selected("ui/selected-scene", "scene/id"), Value("p-zebra"));
  await<Value>(tx::submit_scene_selection(Value()));
  EXPECT_EQ(selected("ui/selected-scene", "scene/id"), Value());
  // Four scene choices have run by now, a found one, an unknown one, another found one and nil,
  // and the playback layer saw none of them.
  EXPECT_TRUE(playback_.calls().empty());
  EXPECT_EQ(tx::set_selected_scene(""), Value()) << "nothing selected, nothing written";

  // A mood with a scene id opens exactly one bracket and selects both.
  await<Value>(tx::submit_context(edn("{:location \"Tavern\" :scene-id \"p-zebra\"}")));
  EXPECT_EQ(selected("ui/selected-location", "context-value/id"), Value("location/tavern"));
  EXPECT_EQ(selected("ui/selected-scene", "scene/id"), Value("p-zebra"));
  // Two things were changed, a location and a scene, in one request and one bracket. Two brackets
  // would let the music react to the first change before the second is known.
  EXPECT_EQ(playback_.count("prepare-track-change"), 1);
  EXPECT_EQ(playback_.open_track_changes(), 0);
}

// Whether a bracket is needed depends on the kinds accepted: [:scene] alone goes without, [:scene
// :mood] goes with one. Once it is open, an error has to close it again.
TEST_F(ContextTest, AcceptingOpensABracketOnlyForMoodOrLocationAndClosesItOnErrors) {
  // In a session an empty choice is nil, not the failure it gives without a session, and there is
  // nothing to send.
  EXPECT_EQ(await<Value>(tx::submit_accept_pending_context_changes(Value::vector())), Value());
  await<Value>(tx::submit_accept_pending_context_changes(edn("[:scene :scene]")));
  EXPECT_TRUE(playback_.calls().empty());
  // Given as a list and not as a vector. Repetitions are dropped and the order of first appearance
  // is kept, so (:scene :mood :mood) is sent as [:scene :mood].
  await<Value>(tx::submit_accept_pending_context_changes(edn("(:scene :mood :mood)")));
  EXPECT_EQ(backend().requests_to("/v1/session/accept-pending-context-changes").back().parsed_body.get("accept"_kw),
            edn("[:scene :mood]"));
  EXPECT_EQ(playback_.count("prepare-track-change"), 1);
  EXPECT_EQ(playback_.open_track_changes(), 0);

  // The request raises: the bracket still closes and the error reaches the caller.
  playback_.clear();
  hydration_succeeds_ = false;
  queue_raises_ = true;
  backend().queue_reply("/v1/session/accept-pending-context-changes",
                        Reply::edn(edn("{:success true :session-snapshot {:session/id \"x\"}}")));
  // A location calls for a bracket, so the error raised after the reply comes while the bracket is
  // open.
  auto accepting = tx::submit_accept_pending_context_changes(edn("[:location]"));
  pump_until([&] { return accepting.is_ready(); });
  EXPECT_THROW(accepting.get(), Error);
  EXPECT_EQ(playback_.open_track_changes(), 0);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);

  // So does a choice whose playback bracket fails to open.
  queue_raises_ = false;
  playback_.clear();
  // Here the very first step raises, before the request. The operation must not go on to send the
  // choice, and the loading action has to be cleared all the same.
  playback_.failing.insert("prepare-track-change");
  backend().clear_requests();
  auto choosing = tx::submit_location_selection("Forest");
  pump_until([&] { return choosing.is_ready(); });
  EXPECT_THROW(choosing.get(), Error);
  EXPECT_EQ(playback_.open_track_changes(), 0);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
  // Lets any request that was started in spite of the error arrive, so its absence in the next
  // line means something.
  settle();
  EXPECT_TRUE(backend().requests_to(kSetContext).empty());
}

// --- playback -------------------------------------------------------------------------------------

class PlaybackActionsTest : public WriteSideTest {
 protected:
  // The session starts without a song; tests that need one call play_song(), the others see what
  // happens when neither the session nor the device can name one.
  void SetUp() override {
    WriteSideTest::SetUp();
    sid_ = place_in_hosted_session();
  }
  // Stores the song and has the session play it.
  void play_song(const char* asset_id) {
    // The order is the one show_image() uses: first the asset in the store, then the session's
    // assets in the backend, then the sync that ties them together. Here the song is the first of
    // the three ids.
    state::connection::app_transact(Value::vector({Value::map({{"asset/id"_kw, asset_id}})}));
    backend().sessions().set_playback_assets(sid_, asset_id, "", "");
    sync::reconcile::apply_session_sync(Value::map({{"session-snapshot"_kw, backend().sessions().snapshot(sid_)}}));
  }
  std::string sid_;
  zorva::testing::FakePlayback playback_;
};

// Pausing has two parts that run side by side, the fade on this device and the request to the
// backend. The test holds back the fade to show that the request does not wait for it, and then
// ends both.
TEST_F(PlaybackActionsTest, PauseSendsAsItsFadeBeginsFromWhereThePressFoundTheMusicAndShowsThePendingState) {
  playback_.position_ms = 40210;
  // Keeps prepare-pause from finishing until release() is called, much as a long fade would.
  playback_.held.insert("prepare-pause");
  backend().queue_reply("/v1/session/pause", Reply::edn(edn("{:success false}"), 500).after(1s));
  auto pausing = tx::pause_session();
  // The request is out while this device's fade still runs: the others begin theirs at once.
  until_received("/v1/session/pause");
  // The position is read before the fade starts. Read afterwards it would be later by the length
  // of the fade, and the others would be told to pause at the wrong place.
  EXPECT_EQ(backend().requests_to("/v1/session/pause").back().parsed_body.get("anchor-position-ms"_kw), Value(40210));
  EXPECT_EQ(ui("ui/playback-pending?"_kw), Value(true));
  EXPECT_EQ(ui("ui/playback-pending-paused?"_kw), Value(true));
  EXPECT_EQ(playback_.open_transitions(), 1);
  // The reply comes first and the fade ends after it. The transition stays open until both are
  // done, so the result is awaited only after the release.
  loop().advance(1s);
  playback_.release("prepare-pause");
  EXPECT_EQ(await<Value>(pausing).get("http/status"_kw), Value(500));
  EXPECT_EQ(playback_.ops(), (std::vector<std::string>{"begin-playback-transition", "current-song-position-ms",
                                                       "prepare-pause", "finish-playback-transition"}));
  EXPECT_EQ(playback_.calls().back().args, edn("[true]")) << "the sync is waited for";
  // false and not :absent: the pending flag is written back, not removed. Its companion keeps the
  // last direction, so it has a meaning just while the flag is true.
  EXPECT_EQ(ui("ui/playback-pending?"_kw), Value(false));
  EXPECT_EQ(ui("ui/playback-pending-paused?"_kw), Value(true)) << "kept by the clearing";
  playback_.held.clear();

  // A fade that fails still closes the transition and the pending flag.
  playback_.clear();
  // Now the fade raises while the request may well succeed. The caller gets the error, and the
  // clean-up has to run as after an ordinary pause.
  playback_.failing.insert("prepare-pause");
  auto failing = tx::pause_session();
  pump_until([&] { return failing.is_ready(); });
  EXPECT_THROW(failing.get(), Error);
  EXPECT_EQ(playback_.open_transitions(), 0);
  EXPECT_EQ(ui("ui/playback-pending?"_kw), Value(false));
}

// A song that has run out cannot simply go on from its position; it is started again from zero.
// That is right as long as the session still plays that song after the reply, so the check is made
// after the reply and not before the request.
TEST_F(PlaybackActionsTest, PlayAfterTheSongEndedReportsItAndReplaysOnlyTheSameSong) {
  play_song("song-1");
  playback_.completed = true;
  playback_.loaded_song = "song-1";
  playback_.position_ms = 999;
  const Value replayed = await<Value>(tx::play_session());
  // Without :http/status, so it is not the backend's answer that comes back but that of the
  // replay.
  EXPECT_EQ(replayed, edn("{:success true}")) << "the replay's result";
  EXPECT_EQ(playback_.ops(), (std::vector<std::string>{"begin-playback-transition", "recover-completed-song",
                                                       "replay-loaded-song", "finish-playback-transition"}));
  EXPECT_EQ(playback_.calls()[1].args, edn("[true true]"));
  // The anchor is 0 although the device reports 999, since the song begins again.
  EXPECT_EQ(backend().requests_to("/v1/session/play").back().parsed_body,
            Value::map({{"session-id"_kw, sid_}, {"anchor-position-ms"_kw, 0}}));

  // The reply moves the session to another song: nothing is replayed and the result is nil.
  playback_.clear();
  // Stored before the snapshot names it, so that applying the reply does move the session to
  // song-2. The device still has song-1 loaded, and replaying that would bring back a song the
  // session has left.
  state::connection::app_transact(Value::vector({Value::map({{"asset/id"_kw, "song-2"}})}));
  backend().sessions().set_playback_assets(sid_, "song-2", "", "");
  backend().queue_reply(
      "/v1/session/play",
      Reply::edn(Value::map({{"success"_kw, true}, {"session-snapshot"_kw, backend().sessions().snapshot(sid_)}})));
  EXPECT_EQ(await<Value>(tx::play_session()), Value());
  EXPECT_EQ(playback_.count("replay-loaded-song"), 0);
  // Leaving out the replay must not leave out the closing of the transition.
  EXPECT_EQ(playback_.open_transitions(), 0);
}

// The second press comes before the first is answered. It has to go by what the first press is
// about to bring about, or two quick presses would send the same request twice instead of
// cancelling out.
TEST_F(PlaybackActionsTest, TogglePressedTwiceFollowsThePendingState) {
  backend().set_reply("/v1/session/play", Reply::edn(edn("{:success true}")).after(1s));
  backend().set_reply("/v1/session/pause", Reply::edn(edn("{:success true}")).after(1s));
  // Read once at the start and used for both presses, so the test holds whether a newly hosted
  // session is paused or playing. If it is paused, the routes are play and then pause; if not, the
  // other way round.
  const bool paused = state::queries::is_effective_session_paused();
  auto first = tx::toggle_session_playback();
  until_received(paused ? "/v1/session/play" : "/v1/session/pause");
  EXPECT_EQ(ui("ui/playback-pending-paused?"_kw), Value(!paused));
  auto second = tx::toggle_session_playback();
  // The first request is still waiting for its reply at this point, so the second route can only
  // have been chosen by the pending state.
  until_received(paused ? "/v1/session/pause" : "/v1/session/play");
  // Both requests were received at the same loop time, so one advance of a second answers both.
  loop().advance(1s);
  await<Value>(first);
  await<Value>(second);
  EXPECT_EQ(playback_.open_transitions(), 0);
  EXPECT_EQ(ui("ui/playback-pending?"_kw), Value(false));
}

// A seek names the song this member has, so that the backend can tell from where to move on. The
// name is the session's song if it has one, else the song loaded on the device, else it is left
// out.
TEST_F(PlaybackActionsTest, SeeksRunInATrackChangeAndNameTheSongThisDeviceHas) {
  backend().queue_reply("/v1/session/seek-next", Reply::edn(edn("{:success false}"), 502).after(1s));
  auto seeking = tx::seek_next_song();
  until_received("/v1/session/seek-next");
  EXPECT_EQ(ui("ui/loading-action"_kw), "seek-next"_kw);
  EXPECT_EQ(playback_.open_track_changes(), 1);
  // false, unlike the true of a mood or location: a seek prepares a track change without the
  // transition for a changed location.
  EXPECT_EQ(playback_.calls().front().args, edn("[false]"));
  loop().advance(1s);
  EXPECT_EQ(await<Value>(seeking).get("http/status"_kw), Value(502));
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
  EXPECT_EQ(playback_.open_track_changes(), 0);
  EXPECT_FALSE(backend().requests_to("/v1/session/seek-next").back().parsed_body.contains("member-current-asset-id"_kw))
      << "neither a session song nor a loaded one: the optional key is left out";

  playback_.loaded_song = "device-song";
  EXPECT_EQ(tx::device_song_asset_id(), Value("device-song"));
  play_song("session-song");
  // Both songs are there now, "device-song" loaded and "session-song" in the session, and the
  // session's wins.
  EXPECT_EQ(tx::device_song_asset_id(), Value("session-song"));

  // An image cannot be left out like the song: without a current one there is nothing to advance
  // from, so the operation stops here and sends nothing.
  EXPECT_EQ(
      await<Value>(tx::cycle_next_image()),
      edn("{:success false :error {:code :no-current-image :message \"No current image asset to advance from.\"}}"));
  settle();
  EXPECT_TRUE(backend().requests_to("/v1/session/member-ready-for-next").empty());
}

// --- scene builder saves ------------------------------------------------------------------------------

class SceneSaveTest : public WriteSideTest {
 protected:
  // The catalog is loaded without placing the user in a session; saving scenes does not need one.
  // The test that does need a session places the user itself.
  void SetUp() override {
    WriteSideTest::SetUp();
    state::connection::app_transact(edn(kCatalog));
  }
  // The body of the last scene request to the route.
  Value last_body(std::string_view route) {
    // The latest request and not the first, because the tests below save several times and look at
    // the body after each. nil means that nothing was sent to the route.
    const auto received = backend().requests_to(route);
    return received.empty() ? Value() : received.back().parsed_body;
  }
  static Value draft() { return tx::scene_builder_draft(); }
  static Value scene(const Value& id) {
    // Pulls with the pattern the application uses for scenes, so triggers and creator come along.
    // A scene that does not exist gives nil, which the deletion tests look for.
    return state::db_api::pull(state::connection::db(), tx::scene_pull(), Value::vector({"scene/id"_kw, id}));
  }
  // The tab that is open, nil by default. It is compared to see whether a save has taken the
  // builder somewhere else.
  static Value builder_selection() { return state::queries::ui_value("ui/scene-builder-tab"_kw, Value()); }
};

constexpr std::string_view kCreate = "/v1/scene/create", kUpdate = "/v1/scene/update",
                           kDeleteScene = "/v1/scene/delete";

// The draft is changed on its way out: drafts of triggers get the ids they are stored under, and
// triggers left at their placeholder text are dropped. The draft itself stays as it is.
TEST_F(SceneSaveTest, SavingACustomSceneSendsItWithoutPlaceholdersAndUnderPersistedIds) {
  tx::set_scene_builder_tab("custom"_kw);
  tx::load_scene_builder_scene_from_catalog_id("ada-forest");
  // The first id is the draft's own form, a prefix with the scene id before the part "T"; just "T"
  // is sent and stored. The second trigger still has the phrase "New Trigger" and is not sent, so
  // one of the two remains.
  tx::set_scene_builder_triggers(
      edn(R"([{:scene-trigger/id "scene-builder-draft/ada-forest/T" :scene-trigger/phrase "Tavern brawl"}
                                          {:scene-trigger/id "n" :scene-trigger/phrase "New Trigger"}])"));
  const Value reply = await<Value>(tx::save_scene_builder_custom());
  EXPECT_EQ(reply.get("success"_kw), Value(true));
  // Moods and locations go out by their shown names, "Casual" and "Forest", not by their ids. The
  // missing description and icon become empty text.
  EXPECT_EQ(last_body(kUpdate), edn(R"({:user-id "user-ada" :scene-id "ada-forest"
    :definition {:active? true :name "Forest" :description "" :icon "" :moods ["Casual"] :locations ["Forest"]
                 :triggers [{:scene-trigger/id "T" :scene-trigger/phrase "Tavern brawl"}]}})"));
  const Value saved = scene("ada-forest");
  ASSERT_EQ(saved.get("scene/triggers"_kw).count(), 1u);
  EXPECT_EQ(saved.get("scene/triggers"_kw).nth(0).get("scene-trigger/id"_kw), Value("T"));
  EXPECT_EQ(draft().get("scene/triggers"_kw).count(), 2u) << "the builder keeps showing the draft";
}

// A draft can break several rules at once, and the user sees one text. The test fixes which one: a
// missing selection, then the name, then moods and locations. It builds the draft up step by step,
// so the order of its lines matters.
TEST_F(SceneSaveTest, ChecksComeInOrderAndSendNothing) {
  EXPECT_EQ(await<Value>(tx::save_scene_builder_custom()).get("error"_kw),
            edn("{:code :missing-scene-id :message \"No selected custom scene to save.\"}"));
  tx::load_scene_builder_scene_from_catalog_id("ada-forest");
  tx::set_scene_builder_triggers(Value());
  // The scene has just this mood and this location, so toggling them switches both off and leaves
  // the draft without either.
  tx::toggle_scene_builder_mood("Casual");
  tx::toggle_scene_builder_location("Forest");
  EXPECT_EQ(await<Value>(tx::save_scene_builder_custom()).get("error"_kw),
            edn("{:code :invalid-scene-definition :message \"Choose at least one mood and one location.\""
                " :details {:missing-fields [:moods :locations]}}"));
  // Clashes with the preset "Zebra" once the blanks are cut off and case is ignored. The draft
  // still has no mood and no location, which makes the order of the checks visible.
  tx::set_scene_builder_name(" zebra ");
  EXPECT_EQ(await<Value>(tx::save_scene_builder_custom()).get("error"_kw).get("code"_kw), "duplicate-scene-name"_kw)
      << "a duplicate name is reported before missing moods and locations";
  // A blank name was once sent and refused by the backend without a word; every flow that sends
  // the draft's name now refuses it first.
  tx::set_scene_builder_name("  \t ");
  // Compared as a whole with the result of three different flows, so the code and the text have to
  // be the same in each.
  const Value blank = edn(R"({:success false :error {:code :blank-scene-name :message "The scene name is blank."}})");
  EXPECT_EQ(await<Value>(tx::save_scene_builder_custom()), blank);
  EXPECT_EQ(await<Value>(tx::save_scene_builder_as_new()), blank);
  tx::set_scene_builder_tab("presets"_kw);
  tx::select_preset_scene("p-zebra");
  tx::set_scene_builder_name("");
  EXPECT_EQ(await<Value>(tx::save_scene_builder_preset_override()), blank);
  tx::set_scene_builder_name("Zebra copy");
  tx::set_scene_builder_tab("presets"_kw);
  tx::select_preset_scene("p-zebra");
  // "Zebra copy" is what a copy of this preset would be called, and this stored name equals it
  // apart from blanks and case. Saving a preset as a copy then refuses; it does not go on to a
  // number as saving a custom scene as new does.
  state::connection::app_transact(edn("[{:scene/id \"zc\" :scene/name \" zebra COPY \"}]"));
  EXPECT_EQ(await<Value>(tx::save_scene_builder_as_copy()), edn(R"({:success false :error {:code :duplicate-scene-name
                    :message "Scene name \"Zebra copy\" already exists. Please choose a unique scene name."}})"));
  settle();
  EXPECT_TRUE(backend().requests_to(kCreate).empty());
  EXPECT_TRUE(backend().requests_to(kUpdate).empty());
}

// The three ways to a new scene differ in how they name it and in what the builder shows
// afterwards. The scene id is made by the client, so the tests read it from the body sent and use
// it to find the stored scene.
TEST_F(SceneSaveTest, CopiesAndNewScenesGetFreeNamesAndAreSelectedUnlessAskedNotTo) {
  tx::set_scene_builder_tab("presets"_kw);
  tx::select_preset_scene("p-zebra");
  // With the option false the copy is created and stored, but the builder stays on the presets tab
  // with the preset "Zebra", as the checks below show.
  await<Value>(tx::save_scene_builder_as_copy(edn("{:select-created-scene? false}")));
  const Value copy = last_body(kCreate);
  EXPECT_EQ(get_in(copy, {"definition"_kw, "name"_kw}), Value("Zebra copy"));
  EXPECT_EQ(scene(copy.get("scene-id"_kw)).get("scene/name"_kw), Value("Zebra copy")) << "synced";
  EXPECT_EQ(builder_selection(), "presets"_kw) << "the builder is left alone";
  EXPECT_EQ(draft().get("scene/name"_kw), Value("Zebra"));

  // On the custom tab an unchanged name gets the next free copy name; a changed one is kept.
  tx::set_scene_builder_tab("custom"_kw);
  tx::load_scene_builder_scene_from_catalog_id("ada-forest");
  state::connection::app_transact(edn("[{:scene/id \"fc\" :scene/name \"Forest copy\"}]"));
  await<Value>(tx::save_scene_builder_as_new());
  const Value created = last_body(kCreate);
  // The draft's name is unchanged, so a copy name is needed. "Forest copy" has just been taken by
  // the scene fc, and the next one, "Forest copy 2", is free.
  EXPECT_EQ(get_in(created, {"definition"_kw, "name"_kw}), Value("Forest copy 2"));
  EXPECT_EQ(state::queries::get_scene_builder_selected_scene_id(), created.get("scene-id"_kw)) << "selected";
  EXPECT_EQ(draft().get("scene/name"_kw), Value("Forest copy 2"));
  // The new scene belongs to the signed-in user, so it is treated as a custom scene from now on
  // and can be changed with the ordinary save.
  EXPECT_EQ(get_in(draft(), {"scene/creator"_kw, "user/id"_kw}), Value("user-ada"));
  tx::set_scene_builder_name("Grotto");
  await<Value>(tx::save_scene_builder_as_new());
  // "Grotto" was typed by the user and is free, so it goes out as it is, without "copy".
  EXPECT_EQ(get_in(last_body(kCreate), {"definition"_kw, "name"_kw}), Value("Grotto"));

  // Creating starts from the next "New Scene" with a mood and a location.
  await<Value>(tx::create_scene_builder_custom());
  const Value fresh = last_body(kCreate);
  // The scene id is new in each run and is left out of the comparison. A mood and a location are
  // filled in, "Casual" and "Unspecified", because a scene without them would not pass the check
  // made when it is saved.
  EXPECT_EQ(fresh.dissoc("scene-id"_kw),
            edn(R"({:user-id "user-ada" :definition {:active? true :name "New Scene" :moods ["Casual"]
                    :locations ["Unspecified"] :triggers [] :description "" :icon ""}})"));
  EXPECT_EQ(state::queries::get_scene_builder_selected_scene_id(), fresh.get("scene-id"_kw));
  EXPECT_EQ(draft().get("scene/moods"_kw),
            edn("[{:context-value/id \"mood/casual\" :context-value/value \"Casual\"}]"));
}

// If a copy were sent with the trigger ids of its original, both scenes would refer to the same
// stored trigger, and an edit in one would show in the other. So the copy needs new ids before it
// is sent, and the test proves it by editing the copy.
TEST_F(SceneSaveTest, ACopyOwnsItsTriggersSoEditingItLeavesTheOriginalAlone) {
  // Gives each original one trigger of its own, so the first element can stand for the whole list
  // in the checks below.
  state::connection::app_transact(edn(R"([{:db/id "t2" :scene-trigger/id "t2" :scene-trigger/phrase "ambush"}
                                          {:db/id "t3" :scene-trigger/id "t3" :scene-trigger/phrase "stampede"}
                                          {:scene/id "ada-forest" :scene/triggers ["t2"]}
                                          {:scene/id "p-zebra" :scene/triggers ["t3"]}])"));
  // save_copy sets up the builder and starts the save; the loop then treats both ways of copying
  // alike. trigger and phrase are what the original must still have at the end.
  struct Row {
    const char* name;
    const char* original;
    const char* trigger;
    const char* phrase;
    std::function<async::Future<Value>()> save_copy;
  };
  const Row rows[] = {
      {"Save As New of a custom scene", "ada-forest", "t2", "ambush",
       [] {
         tx::set_scene_builder_tab("custom"_kw);
         tx::load_scene_builder_scene_from_catalog_id("ada-forest");
         return tx::save_scene_builder_as_new();
       }},
      {"Save As Custom of a preset", "p-zebra", "t3", "stampede",
       [] {
         tx::set_scene_builder_tab("presets"_kw);
         tx::select_preset_scene("p-zebra");
         return tx::save_scene_builder_as_copy();
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(await<Value>(r.save_copy()).get("success"_kw), Value(true));
    const Value created = last_body(kCreate);
    const Value copy_id = created.get("scene-id"_kw);
    const Value sent = get_in(created, {"definition"_kw, "triggers"_kw});
    ASSERT_EQ(sent.count(), 1u);
    // The phrase is carried over and the id is not. The id only has to be text and different from
    // the original's; its form is left open.
    const Value new_trigger = sent.nth(0).get("scene-trigger/id"_kw);
    EXPECT_TRUE(new_trigger.is_string());
    EXPECT_NE(new_trigger, Value(r.trigger)) << "the copy's trigger is its own";
    EXPECT_EQ(sent.nth(0).get("scene-trigger/phrase"_kw), Value(r.phrase));
    // The same new id is in the store, so the copy there refers to the trigger that was sent and
    // not to a third one.
    EXPECT_EQ(scene(copy_id).get("scene/triggers"_kw).nth(0).get("scene-trigger/id"_kw), new_trigger);

    // The copy is now in the builder: its trigger edited and saved.
    ASSERT_EQ(state::queries::get_scene_builder_selected_scene_id(), copy_id);
    const Value drafted = draft().get("scene/triggers"_kw);
    ASSERT_EQ(drafted.count(), 1u);
    // Changes the phrase and keeps the id, which is how an edit in the builder arrives. The save
    // then updates the trigger under that id.
    tx::set_scene_builder_triggers(Value::vector({drafted.nth(0).assoc("scene-trigger/phrase"_kw, "changed")}));
    ASSERT_EQ(await<Value>(tx::save_scene_builder_custom()).get("success"_kw), Value(true));
    EXPECT_EQ(last_body(kUpdate).get("scene-id"_kw), copy_id);
    EXPECT_EQ(scene(copy_id).get("scene/triggers"_kw).nth(0).get("scene-trigger/phrase"_kw), Value("changed"));
    // Read from the store after the edit, so a trigger shared by the two scenes would show
    // "changed" here.
    const Value original = scene(r.original).get("scene/triggers"_kw);
    ASSERT_EQ(original.count(), 1u);
    EXPECT_EQ(original.nth(0).get("scene-trigger/id"_kw), Value(r.trigger));
    EXPECT_EQ(original.nth(0).get("scene-trigger/phrase"_kw), Value(r.phrase)) << "the original is untouched";
  }
}

// Editing a preset makes a scene of the user's own that points to it. The first save creates that
// scene, later ones update it, and deleting it brings the preset back; the preset itself is not
// written.
TEST_F(SceneSaveTest, APresetOverrideIsCreatedOnceThenUpdatedAndResetByDeletingIt) {
  tx::set_scene_builder_tab("presets"_kw);
  tx::select_preset_scene("p-zebra");
  tx::set_scene_builder_name("My Zebra");
  await<Value>(tx::save_scene_builder_preset_override());
  const Value created = last_body(kCreate);
  // This key ties the new scene to the preset; without it the save would be just one more custom
  // scene.
  EXPECT_EQ(get_in(created, {"definition"_kw, "override-target-scene-id"_kw}), Value("p-zebra"));
  const Value override_id = created.get("scene-id"_kw);
  EXPECT_EQ(tx::user_override_scene_for_preset_id("user-ada", "p-zebra").get("scene/id"_kw), override_id);
  // The builder goes on naming the preset as its selection, while the draft holds the override's
  // content. Both are checked, since a selection moved to the override would take the user off the
  // preset.
  EXPECT_EQ(state::queries::get_scene_builder_selected_scene_id(), Value("p-zebra"));
  EXPECT_EQ(draft().get("scene/name"_kw), Value("My Zebra")) << "the saved override is loaded";

  tx::set_scene_builder_name("My Zebra 2");
  await<Value>(tx::save_scene_builder_preset_override());
  // The second save finds the override and updates it under the same id; the single create request
  // in the next check confirms that no second override came about.
  EXPECT_EQ(last_body(kUpdate).get("scene-id"_kw), override_id);
  EXPECT_EQ(backend().requests_to(kCreate).size(), 1u);

  // A failed reset changes nothing; a successful one deletes the override and reloads the preset.
  backend().queue_reply(std::string(kDeleteScene), Reply::edn(edn("{:success false}"), 500));
  await<Value>(tx::reset_scene_builder_preset_to_default());
  EXPECT_FALSE(scene(override_id).is_nil());
  await<Value>(tx::reset_scene_builder_preset_to_default());
  EXPECT_EQ(last_body(kDeleteScene), Value::map({{"user-id"_kw, "user-ada"}, {"scene-id"_kw, override_id}}));
  EXPECT_TRUE(scene(override_id).is_nil());
  EXPECT_EQ(draft().get("scene/name"_kw), Value("Zebra"));
  // With no override left a reset is a success with its own text and sends nothing, so the number
  // of delete requests has to stay the same.
  const std::size_t deletes = backend().requests_to(kDeleteScene).size();
  EXPECT_EQ(await<Value>(tx::reset_scene_builder_preset_to_default()),
            edn("{:success true :message \"Preset is already at default.\"}"));
  EXPECT_EQ(backend().requests_to(kDeleteScene).size(), deletes);
}

// Deleting touches three places that may point to the scene: the builder, the UI's selection and
// the session. The test goes through three deletions, in which a scene remains, none remains, and
// the backend refuses.
TEST_F(SceneSaveTest, DeletingACustomSceneMovesTheBuilderOnAndReleasesTheSessionsScene) {
  // The session comes first and the catalog is written again after it, so that the scenes are
  // there in the form the catalog gives them whatever the placement brought.
  const std::string sid = place_in_hosted_session();
  state::connection::app_transact(edn(kCatalog));
  zorva::testing::FakePlayback playback;
  // Another custom scene: the builder moves to the first remaining one by name.
  tx::set_ui_value("ui/selected-scene"_kw, edn("[:scene/id \"ada-grove\"]"));
  // The scene to be deleted is selected in the UI but is not the session's scene. The selection
  // has to go, while the session is left alone, hence no set-context request below.
  tx::set_scene_builder_tab("custom"_kw);
  tx::load_scene_builder_scene_from_catalog_id("ada-grove");
  await<Value>(tx::delete_scene_builder_custom());
  EXPECT_EQ(last_body(kDeleteScene), edn("{:user-id \"user-ada\" :scene-id \"ada-grove\"}"));
  EXPECT_TRUE(scene("ada-grove").is_nil());
  EXPECT_EQ(state::queries::get_selected_scene_id(), Value()) << "the UI's selection went with the scene";
  // "Forest" is next by name. "Cave" would come before it but belongs to somebody else, so it does
  // not count among the user's scenes.
  EXPECT_EQ(state::queries::get_scene_builder_selected_scene_id(), Value("ada-forest"));
  EXPECT_TRUE(backend().requests_to(kSetContext).empty());

  // The session's scene: the builder is cleared and the session asked for no scene.
  state::connection::app_transact(Value::vector({Value::map(
      {{"session/id"_kw, sid}, {"session-context/scene"_kw, edn("[:context-value/id \"scene/forest\"]")}})}));
  // The session names its scene by the context value "Forest", not by a scene id. It is matched to
  // Ada's scene of that name, and this check makes sure the deletion below really meets the
  // session's scene.
  ASSERT_EQ(state::queries::get_session_scene_id(), Value("ada-forest"));
  await<Value>(tx::delete_scene_builder_custom());
  // Ada's "My Tavern" is still in the store, but it is the override of a preset and not a custom
  // scene, so the builder has nothing to move on to.
  EXPECT_EQ(state::queries::get_scene_builder_selected_scene_id(), Value());
  EXPECT_EQ(draft().get("scene/name"_kw), Value(""));
  // The key is sent with nil, which asks the session to have no scene; left out, it would name no
  // change at all.
  EXPECT_EQ(last_body(kSetContext), Value::map({{"session-id"_kw, sid}, {"scene"_kw, Value()}}));

  // With no custom scene left the builder is cleared; a failed delete leaves everything.
  tx::load_scene_builder_scene_from_catalog_id("bo-cave");
  backend().queue_reply(std::string(kDeleteScene), Reply::edn(edn("{:success false}"), 500));
  await<Value>(tx::delete_scene_builder_custom());
  // The scene is removed locally after the backend has agreed and not before, so a refusal needs
  // no roll-back: scene and selection are simply still there.
  EXPECT_FALSE(scene("bo-cave").is_nil());
  EXPECT_EQ(state::queries::get_scene_builder_selected_scene_id(), Value("bo-cave"));
}

}  // namespace write_side_test
}  // namespace zorva::app
