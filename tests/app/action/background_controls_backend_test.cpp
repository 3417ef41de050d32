// Media-control actions and the app-closed notice against the development backend over loopback
// in fake time: session commands for a user who controls the session, a hold on this device for
// anyone else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../audio/playback_backend_fixture.h"
#include "app/action/background_controls.h"
#include "audio/background_service.h"
#include "shell/init.h"

namespace zorva::testing {
namespace background_controls_backend_test {

namespace controls = app::audio::background_controls;

struct Role {
  const char* name;
  bool host;
  bool control;
  bool controls;  // what controls_session answers
};

class MediaControlsTest : public PlaybackBackendTest {
 protected:
  // Waits for the whole result, so it fits actions that finish without the scripted listening stop
  // being answered.
  Value control(const std::string& action) { return finish(controls::handle_control(action).future()); }
  // Completes the listening stop the action waits for, once it was asked for.
  void answer_listening_stop() {
    // The request shows up some way into the action, and front() on an empty queue would be
    // undefined behaviour. The entry is completed but not removed here, so a second call in one
    // test would meet the old one again.
    run_until([&] { return !listening_->pending.empty(); });
    listening_->pending.front().complete(Value::map({{"success"_kw, true}}));
  }
  bool playing(const char* channel) { return outputs.at(channel)->is_playing; }
  long calls_to(const char* channel, const std::string& prefix) {
    const auto& calls = outputs.at(channel)->calls;
    // rfind with position 0 tests for a prefix: "stop" counts a plain "stop" as well as a longer
    // call that begins with it.
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  std::size_t session_requests() {
    std::size_t n = 0;
    // Requests to other paths are left out, so a total taken before an action can be compared with
    // one taken after it.
    for (const auto& r : backend().requests())
      if (r.path.rfind("/v1/session/", 0) == 0) ++n;
    return n;
  }
};

class MediaControlsByRoleTest : public MediaControlsTest, public ::testing::WithParamInterface<Role> {};

TEST_P(MediaControlsByRoleTest, PauseNextAndPreviousActOnTheSessionOnlyForAController) {
  const Role role = GetParam();
  enter_session(role.host, role.control);
  play_along();
  activity::start();
  EXPECT_EQ(controls::is_controls_session(), role.controls);

  for (const char* action : {"next", "previous"}) {
    SCOPED_TRACE(action);
    // "next" becomes "seek-next". The two rounds look for different intents, so the first cannot
    // disturb the count of the second.
    const std::string intent = std::string("seek-") + action;
    const Value result = control(action);
    // An ASSERT, because front() below needs a request to read.
    ASSERT_EQ(intent_requests(intent).size(), role.controls ? 1u : 0u);
    if (role.controls) {
      EXPECT_EQ(result.get("success"_kw), Value(true));
      EXPECT_EQ(intent_requests(intent).front().parsed_body.get("session-id"_kw), Value(session_id_));
    } else {
      EXPECT_EQ(result, Value()) << "nothing for a member without control";
    }
  }

  // The count before the action is also the index of the first heartbeat after it: with 3 sent so
  // far, at(3) is the new one.
  const std::size_t before = heartbeats().size();
  const Value paused = control("pause");
  EXPECT_GT(heartbeats_when(before + 1).size(), before) << "the action counts as an interaction";
  EXPECT_EQ(activity_of(heartbeats().at(before)).get("interacted?"_kw), Value(true));
  if (role.controls) {
    ASSERT_EQ(intent_requests("pause").size(), 1u);
    EXPECT_EQ(intent_requests("pause").front().parsed_body.get("session-id"_kw), Value(session_id_));
    EXPECT_EQ(paused.get("success"_kw), Value(true));
    EXPECT_TRUE(hold().is_nil()) << "a controller's pause goes through the session, not a hold";
  } else {
    EXPECT_TRUE(intent_requests("pause").empty());
    EXPECT_EQ(paused, Value());
    EXPECT_EQ(hold(), "paused"_kw);
    EXPECT_FALSE(playing("music"));
    EXPECT_FALSE(playing("ambience"));
    advance(kPollInterval);
    EXPECT_EQ(heartbeats().back().get("playback-active?"_kw), Value(false))
        << "this device is silent, told within a poll";
    EXPECT_EQ(app::state::queries::get_session_playback_state().get("session-playback/is-paused"_kw), Value(false))
        << "the session plays on for the others";
  }
}

TEST_P(MediaControlsByRoleTest, PlayReleasesTheHoldAndResyncsThenPlaysTheSessionForAController) {
  const Role role = GetParam();
  enter_session(role.host, role.control);
  play_along();
  // Held directly rather than by a pause action, because a controller's pause would go to the
  // session and leave no hold to release.
  finish(app::action::playback::hold_locally().future());
  // Proves that the device is silent first; otherwise the later checks for playing outputs could
  // pass without play doing anything.
  ASSERT_FALSE(playing("music"));
  const std::int64_t syncs = playback::cells().sync_passes;
  const std::size_t plays = intent_requests("play").size();  // a host's anchor may have been sent

  const Value result = control("play");
  EXPECT_TRUE(hold().is_nil());
  EXPECT_GT(playback::cells().sync_passes, syncs);
  EXPECT_TRUE(playing("music")) << "back in line with the session";
  EXPECT_TRUE(playing("ambience"));
  // Earlier play requests are subtracted: with 1 before and 2 now, the action itself sent 1.
  EXPECT_EQ(intent_requests("play").size() - plays, role.controls ? 1u : 0u);
  if (role.controls)
    EXPECT_EQ(result.get("success"_kw), Value(true));
  else
    EXPECT_EQ(result, Value());
}

TEST_P(MediaControlsByRoleTest, StopEndsListeningAndStopsBothChannelsLeavingTheSessionAsItIs) {
  const Role role = GetParam();
  enter_session(role.host, role.control);
  play_along();
  // Taken once the session is set up, so the comparison below covers the stop alone.
  const std::size_t requests = session_requests();
  // Using control() here would wait for a result that depends on the answer given on the next
  // line.
  const async::Future<Value> stopped = controls::handle_control("stop").future();
  answer_listening_stop();
  EXPECT_EQ(listening_->calls, std::vector<std::string>{"stop-listening-for-control"});
  EXPECT_EQ(finish(stopped), Value());
  EXPECT_EQ(hold(), "stopped"_kw);
  // Counts from the start of the test, so 1 also shows that the setup issued no stop of its own.
  EXPECT_EQ(calls_to("music", "stop"), 1);
  EXPECT_EQ(calls_to("ambience", "stop"), 1);
  EXPECT_FALSE(playing("music"));
  EXPECT_FALSE(playing("ambience"));
  EXPECT_EQ(session_requests(), requests) << "the session is not touched";
  EXPECT_EQ(app::state::queries::current_session_id(), Value(session_id_));

  // A pause afterwards never turns the stop into a pause on this device.
  (void)control("pause");
  EXPECT_EQ(hold(), "stopped"_kw);
  EXPECT_FALSE(playing("music"));
}

TEST_P(MediaControlsByRoleTest, ClosingTheAppStopsHereThenEndsTheSessionForItsHostAndLeavesItOtherwise) {
  const Role role = GetParam();
  enter_session(role.host, role.control);
  play_along();
  const async::Future<Value> closed = controls::handle_app_closed().future();
  answer_listening_stop();
  const Value result = finish(closed);
  EXPECT_EQ(result.get("success"_kw), Value(true));
  // The choice follows host, not control: a Collaborator controls the session but still leaves it,
  // so closing the app does not end it for the others.
  EXPECT_EQ(intent_requests("end-session").size(), role.host ? 1u : 0u);
  EXPECT_EQ(intent_requests("leave-session").size(), role.host ? 0u : 1u);
  EXPECT_EQ(backend().sessions().placement_of(user_.user_id), "");
  EXPECT_EQ(hold(), "stopped"_kw);
  EXPECT_EQ(calls_to("music", "stop"), 1);
  EXPECT_EQ(calls_to("ambience", "stop"), 1);
}

// The Host has control false yet controls true, since hosting is enough. The Collaborator gets
// there through the control flag, and the Member has neither. The lambda puts the role's name into
// the test name.
INSTANTIATE_TEST_SUITE_P(Roles, MediaControlsByRoleTest,
                         ::testing::Values(Role{"Host", true, false, true}, Role{"Collaborator", false, true, true},
                                           Role{"Member", false, false, false}),
                         [](const ::testing::TestParamInfo<Role>& info) { return std::string(info.param.name); });

TEST_F(MediaControlsTest, WithoutASessionPlayReleasesTheHoldAndSyncsButSendsNothing) {
  open_session_stream(user_);
  activity::start();
  // Written straight into the cells, so no session or playback is needed to get a hold.
  playback::cells().local_hold = "paused"_kw;
  const std::int64_t syncs = playback::cells().sync_passes;
  EXPECT_FALSE(controls::is_controls_session());
  EXPECT_EQ(control("play"), Value());
  EXPECT_TRUE(hold().is_nil());
  EXPECT_GT(playback::cells().sync_passes, syncs);
  // Zero for the whole test, so opening the stream adds no session request either.
  EXPECT_EQ(session_requests(), 0u);

  const async::Future<Value> closed = controls::handle_app_closed().future();
  // The listening stop is asked for even without a session, and the close waits for it.
  answer_listening_stop();
  EXPECT_EQ(finish(closed), Value()) << "no session to end or leave";
  EXPECT_EQ(session_requests(), 0u);
}

TEST_F(MediaControlsTest, AnyOtherActionOnlyNotesTheInteraction) {
  enter_session(/*host=*/true);
  play_along();
  activity::start();
  // play_along may already have driven the outputs. With the logs emptied, the checks at the end
  // cover this one action.
  for (auto& [name, out] : outputs) out->calls.clear();
  const std::size_t requests = session_requests();
  const std::size_t before = heartbeats().size();
  EXPECT_EQ(control("seek"), Value());
  EXPECT_EQ(activity_of(heartbeats_when(before + 1).back()).get("interacted?"_kw), Value(true));
  EXPECT_EQ(session_requests(), requests);
  EXPECT_TRUE(hold().is_nil());
  EXPECT_TRUE(listening_->calls.empty());
  EXPECT_TRUE(outputs.at("music")->calls.empty());
  EXPECT_TRUE(outputs.at("ambience")->calls.empty());
}

TEST_F(MediaControlsTest, StartUpHandsBothHandlersToTheBackgroundOwner) {
  zorva::audio::BackgroundAudioLifecycleOwner& owner = zorva::audio::backgroundAudioLifecycleOwner();
  // Both slots start at nullptr, so the ASSERTs below show that the start-up functions filled
  // them, not an earlier test.
  SlotScope<zorva::audio::ZorvaAudioActionHandler> actions(owner.audioActionHandler(), nullptr);
  SlotScope<zorva::audio::ZorvaAppClosedHandler> closing(owner.appClosedHandler(), nullptr);
  const shell::AudioStartup startup = shell::audio_startup_slot().get();
  startup.set_audio_action_handler();
  startup.set_app_closed_handler();
  ASSERT_TRUE(owner.audioActionHandler().get());
  ASSERT_TRUE(owner.appClosedHandler().get());

  enter_session(/*host=*/false);
  play_along();
  owner.dispatchAudioAction_("pause");
  // No future is taken from the dispatch, so the test watches for the hold itself.
  run_until([] { return !hold().is_nil(); });
  EXPECT_EQ(hold(), "paused"_kw) << "a member's pause from the media session holds this device";

  // The first call takes the handler from its slot and the second runs it. Its future carries no
  // value, so the outcome is read from the backend's requests.
  const async::Future<void> closed = owner.appClosedHandler().get()();
  answer_listening_stop();
  finish(closed);
  EXPECT_EQ(intent_requests("leave-session").size(), 1u);
}

}  // namespace background_controls_backend_test
}  // namespace zorva::testing
