// Spans audio/output/audio_output_runtime.cpp and audio/time_limit.cpp.
// The output runtime over a scripted engine, route controller, catalog and session on fake time:
// generations hiding superseded events, completions held through interruptions and lifecycle
// holds, restore and discard, topology re-routing, the user's selections with their fallbacks
// and the selection limit.
#include "audio/output/audio_output_runtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_loop_test.h"
#include "audio/output/fake_output_parts.h"
#include "core/log.h"

namespace zorva::audio {
namespace audio_output_runtime_test {

using namespace std::chrono_literals;
using fakes::outputDefault;
using fakes::outputEndpoint;
using Signal = AudioLifecycleSignal;

// Tests drive the runtime from below through the engine, catalog, routes and session, and from the
// side through lifecycle signals. They then read back the engine calls, the chosen routes, the
// delivered events and the printed lines. Most work is queued on the loop, so a test has to run it
// until idle before checking results.
class AudioOutputRuntimeTest : public fakes::AudioLoopTest {
 protected:
  // Builds a runtime from whatever the fakes currently are. One test calls this again for each of
  // its cases, so it replaces the runtime and both subscriptions, but it does not empty events or
  // snapshots.
  void SetUp() override {
    catalog->targets = {outputDefault(), speakers, headphones};
    runtime = AudioOutputRuntime::create(
        AudioOutputRuntime::Parts{session, catalog, engine, lifecycle.stream(), {}, routes, nullptr});
    watchEvents = runtime->events().listen([this](const PlaybackEvent& e) { events.push_back(describe(e)); });
    watchSnapshots = runtime->snapshots().listen([this](const OutputRuntimeSnapshot& s) { snapshots.push_back(s); });
  }

  // Renders an event as "music-0 playing 1": handle, status and generation. The text up to the dot
  // in the status name is cut off; without a dot, npos + 1 wraps to 0 and the whole name is kept.
  static std::string describe(const PlaybackEvent& e) {
    const std::string status = toString(e.status);
    return e.handle.id + " " + status.substr(status.find('.') + 1) + " " + std::to_string(e.generation);
  }

  // The handle's number follows the order of creation within a runtime, so the first channel
  // called music is music-0 and an ambience created after it is ambience-1.
  PlaybackHandle channel(const std::string& name) { return await(runtime->createChannel(name)); }

  // Addresses both roles and drains the loop, so a restore or discard set off by the signal has
  // run by the time this returns.
  void signal(Signal s) {
    lifecycle.add(AudioLifecycleEvent{s, {AudioRole::input, AudioRole::output}});
    loop.run_until_idle();
  }

  // Gives nullopt while nothing is bound, which keeps "no binding" apart from a binding to
  // "route:default".
  std::optional<std::string> boundKey() const {
    const auto& binding = runtime->snapshot().binding;
    if (!binding) return std::nullopt;
    return binding->selection().targetKey;
  }

  AudioTargetRef speakers = outputEndpoint("speakers");
  AudioTargetRef headphones = outputEndpoint("headphones");
  std::shared_ptr<fakes::FakeOutputEngine> engine = std::make_shared<fakes::FakeOutputEngine>();
  std::shared_ptr<fakes::FakeOutputRoutes> routes = std::make_shared<fakes::FakeOutputRoutes>();
  std::shared_ptr<fakes::FakeOutputCatalog> catalog = std::make_shared<fakes::FakeOutputCatalog>();
  std::shared_ptr<fakes::FakeAudioSession> session = std::make_shared<fakes::FakeAudioSession>();
  async::StreamController<AudioLifecycleEvent> lifecycle;
  std::shared_ptr<AudioOutputRuntime> runtime;
  async::Subscription watchEvents;
  async::Subscription watchSnapshots;
  std::vector<std::string> events;
  std::vector<OutputRuntimeSnapshot> snapshots;
  // Collects log lines, since failures inside automatic work have no caller to report to and show
  // up in the log alone.
  log::Capture printed;
};

// A crossfade keeps the handle but moves its generation from 1 to 2. The handle alone therefore
// cannot tell the old song's events from the new one's, and the generation has to decide.
TEST_F(AudioOutputRuntimeTest, OnlyEventsOfTheCurrentLoadReachTheListeners) {
  const PlaybackHandle music = channel("music");
  EXPECT_EQ(session->playbackDeclared, 1);
  await(runtime->load(music, {.address = "file:///a.ogg"}));
  engine->emit(music, PlaybackStatus::playing, 1);
  loop.run_until_idle();
  await(runtime->crossfade(music, {.address = "file:///b.ogg", .fade = 3000ms, .looping = true, .volume = 0.5}));
  // The song that was just replaced ends: its completion carries the old generation.
  engine->emit(music, PlaybackStatus::completed, 1);
  engine->emit(music, PlaybackStatus::playing, 2);
  // No channel has this handle, so the event must be dropped without disturbing the others.
  engine->emit(PlaybackHandle{"ambience-9"}, PlaybackStatus::completed, 0);
  loop.run_until_idle();
  EXPECT_EQ(events, (std::vector<std::string>{"music-0 playing 1", "music-0 playing 2"}));
  EXPECT_EQ(engine->callsStarting("crossfade"),
            std::vector<std::string>{"crossfade music-0 file:///b.ogg 3000 2 loop 0.5"});
}

// A completion that arrives while the session is interrupted is kept back and checked again at
// release. It is delivered if no newer load has replaced it and the engine still reports the
// handle as completed; otherwise it is dropped.
TEST_F(AudioOutputRuntimeTest, ACompletionDuringAnInterruptionWaitsForItsEnd) {
  struct Case {
    const char* name;
    // A second load moves the generation to 2, which makes the held completion of generation 1
    // stale.
    bool reloadMeanwhile;
    // Whether the engine reports the handle as completed when the interruption ends. An event that
    // was true when it was held may no longer be so at release.
    bool stillCompleted;
    // Passed along with the end of the interruption. When false, the runtime stays interrupted
    // until the caller resumes it.
    bool shouldResume;
    bool resumeByCaller;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"delivered when it ends", false, true, true, false, {"music-0 completed 1"}},
      {"never after a new load", true, true, true, false, {}},
      {"never when the player no longer reports completed", false, false, true, false, {}},
      {"held while the end does not ask to resume", false, true, false, false, {}},
      {"delivered when the caller resumes", false, true, false, true, {"music-0 completed 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework has already run SetUp once, but each case needs its own runtime so that
    // the handle is again music-0 and the first load again has generation 1.
    SetUp();
    events.clear();
    const PlaybackHandle music = channel("music");
    await(runtime->load(music, {.address = "file:///a.ogg"}));
    // The interruption pauses what is playing, so the handle has to be marked as playing for the
    // single pause call checked below.
    engine->playing.insert(music);
    session->interrupt(7, true);
    loop.run_until_idle();
    EXPECT_TRUE(runtime->snapshot().interrupted);
    EXPECT_EQ(engine->callsStarting("pause"), std::vector<std::string>{"pause music-0"});
    engine->playing.clear();
    engine->emit(music, PlaybackStatus::completed, 1);
    loop.run_until_idle();
    EXPECT_EQ(events, std::vector<std::string>{});
    if (c.reloadMeanwhile) await(runtime->load(music, {.address = "file:///b.ogg"}));
    if (c.stillCompleted) engine->completed.insert(music);
    session->interrupt(6, false, true);  // another interruption's end changes nothing
    session->interrupt(7, false, c.shouldResume);
    loop.run_until_idle();
    if (c.resumeByCaller) runtime->resumeAfterInterruption();
    loop.run_until_idle();
    EXPECT_EQ(events, c.expected);
    // The flag survives in one case alone, where the end does not ask to resume and the caller
    // does not either: !false && !false gives true.
    EXPECT_EQ(runtime->snapshot().interrupted, !c.shouldResume && !c.resumeByCaller);
    // Swapped at the end of the case because the next SetUp hands this engine to the new runtime.
    // With the old one, earlier pause calls and the completed mark would leak into the next case.
    engine = std::make_shared<fakes::FakeOutputEngine>();
  }
}

// The volume restored is the latest one asked for on each channel. Music was set to 0.4 and then
// 0.3, so 0.3 counts; ambience was only faded, so the fade's target of 0.7 counts and comes back
// as a plain setVolume.
TEST_F(AudioOutputRuntimeTest, SuspendThenResumeRestoresTheBoundDeviceAndEveryChannelsLastVolume) {
  const PlaybackHandle music = channel("music");
  const PlaybackHandle ambience = channel("ambience");
  await(runtime->selectOrDefault(speakers));
  await(runtime->load(music, {.address = "file:///a.ogg"}));
  await(runtime->setVolume(music, 0.4));
  await(runtime->fadeVolume(ambience, 3000ms, 0.7));
  await(runtime->setVolume(music, 0.3));
  // Clears the setup's own calls and routes, so whatever is found later was caused by the signals.
  engine->calls.clear();
  routes->selected.clear();

  signal(Signal::suspended);
  engine->emit(music, PlaybackStatus::completed, 1);  // held while suspended
  // Needed for the delivery below: a held completion is checked against the engine on release and
  // dropped if the engine does not confirm it.
  engine->completed.insert(music);
  loop.run_until_idle();
  EXPECT_EQ(events, std::vector<std::string>{});
  EXPECT_EQ(routes->selected, std::vector<std::string>{});

  signal(Signal::resumed);
  EXPECT_EQ(events, std::vector<std::string>{"music-0 completed 1"});
  // The speakers are still the bound device, yet the route is selected again, because a restore
  // must not assume that the platform kept it.
  EXPECT_EQ(routes->keys(), std::vector<std::string>{"output:id:speakers"});
  EXPECT_EQ(engine->callsStarting("setVolume"),
            (std::vector<std::string>{"setVolume music-0 0.3", "setVolume ambience-1 0.7"}));
  EXPECT_EQ(boundKey(), "output:id:speakers");
}

// Suspension and engine failure are separate holds. The resume lifts the first, but the restore
// has to wait for the recovery, or it would send routes and volumes to an engine that cannot take
// them. The recovery then does the whole restore without a second resume.
TEST_F(AudioOutputRuntimeTest, AResumeWhileTheEngineHasFailedRestoresNothingUntilItRecovers) {
  const PlaybackHandle music = channel("music");
  await(runtime->selectOrDefault(speakers));
  await(runtime->setVolume(music, 0.4));
  engine->calls.clear();
  routes->selected.clear();

  signal(Signal::suspended);
  signal(Signal::engineFailed);
  signal(Signal::resumed);
  EXPECT_EQ(routes->selected, std::vector<std::string>{});
  EXPECT_EQ(engine->callsStarting("setVolume"), std::vector<std::string>{});

  signal(Signal::engineRecovered);
  EXPECT_EQ(routes->keys(), std::vector<std::string>{"output:id:speakers"});
  EXPECT_EQ(engine->callsStarting("setVolume"), std::vector<std::string>{"setVolume music-0 0.4"});
}

TEST_F(AudioOutputRuntimeTest, ARestoreWhoseBoundDeviceIsGoneFallsBackToTheDefault) {
  const PlaybackHandle music = channel("music");
  await(runtime->selectOrDefault(speakers));
  signal(Signal::suspended);
  // The speakers vanish without a topology event, so the restore itself has to notice that the
  // bound key is no longer listed.
  catalog->targets = {outputDefault(), headphones};
  signal(Signal::resumed);
  EXPECT_EQ(boundKey(), "route:default");
  // A successful selection does not store a preference by itself, so this value comes from the
  // fallback.
  EXPECT_EQ(runtime->snapshot().preferredTargetKey, "route:default");
  (void)music;
}

// A discard moves every channel to a new generation even though nothing is loaded. Music goes from
// 1 to 2, so its next load gets 3, and events tagged 1 can never match again.
TEST_F(AudioOutputRuntimeTest, ADiscardStopsEveryChannelAndHidesItsOldEventsUntilItsNextLoad) {
  const PlaybackHandle music = channel("music");
  const PlaybackHandle ambience = channel("ambience");
  await(runtime->load(music, {.address = "file:///a.ogg"}));
  signal(Signal::suspended);
  engine->emit(music, PlaybackStatus::completed, 1);  // a pending completion
  // Confirmed by the engine, this completion would be delivered on resume, as in the restore test
  // above, were it not for the discard.
  engine->completed.insert(music);
  loop.run_until_idle();

  signal(Signal::discarded);
  EXPECT_EQ(engine->callsStarting("stop"), (std::vector<std::string>{"stop music-0", "stop ambience-1"}));
  // The engine still tags the old load's events with its generation.
  engine->emit(music, PlaybackStatus::playing, 1);
  engine->emit(music, PlaybackStatus::completed, 1);
  // Ambience never loaded anything and sat at generation 0. The discard moves it on too, so even
  // an event tagged 0 is hidden.
  engine->emit(ambience, PlaybackStatus::stopping, 0);
  signal(Signal::resumed);  // nothing to restore after a discard
  EXPECT_EQ(events, std::vector<std::string>{});

  await(runtime->load(music, {.address = "file:///b.ogg"}));
  EXPECT_EQ(engine->callsStarting("load").back(), "load music-0 file:///b.ogg 3");
  engine->emit(music, PlaybackStatus::playing, 3);
  loop.run_until_idle();
  EXPECT_EQ(events, std::vector<std::string>{"music-0 playing 3"});
}

// The number at the end of each publish orders the events, and one that is not newer than those
// already handled is dropped. Otherwise a late removal could tear down a binding that newer news
// has confirmed.
TEST_F(AudioOutputRuntimeTest, TopologyEventsReRouteOnlyForTheBoundOutputAndInOrder) {
  await(runtime->selectOrDefault(speakers));
  routes->selected.clear();
  // Stale, input-role and other-device events change nothing.
  catalog->publish(AudioRole::output, AudioTopologyKind::removed, {"output:id:headphones"}, 4);
  catalog->publish(AudioRole::input, AudioTopologyKind::removed, {"output:id:speakers"}, 5);
  // This names the bound device and would trigger the fallback, but it reuses number 4, which the
  // first event already had.
  catalog->publish(AudioRole::output, AudioTopologyKind::removed, {"output:id:speakers"}, 4);
  // New enough and about the bound device, but without an external cause a route change is logged
  // and leads to no new selection.
  catalog->publish(AudioRole::output, AudioTopologyKind::routeChanged, {"output:id:speakers"}, 6);
  loop.run_until_idle();
  EXPECT_EQ(routes->selected, std::vector<std::string>{});
  EXPECT_EQ(boundKey(), "output:id:speakers");

  // Removing the bound device falls back to the default and stores it as the preference.
  catalog->targets = {outputDefault(), headphones};
  catalog->publish(AudioRole::output, AudioTopologyKind::removed, {"output:id:speakers"}, 7);
  loop.run_until_idle();
  EXPECT_EQ(routes->keys(), std::vector<std::string>{"route:default"});
  EXPECT_EQ(boundKey(), "route:default");
  EXPECT_EQ(runtime->snapshot().preferredTargetKey, "route:default");

  // Bound to the default, a new default re-resolves it.
  catalog->publish(AudioRole::output, AudioTopologyKind::defaultChanged,
                   {"route:default", "output:id:speakers", "output:id:headphones"}, 8);
  loop.run_until_idle();
  // The second entry repeats the same key on purpose: "route:default" stays the same name while
  // the device behind it changes, so it has to be selected afresh.
  EXPECT_EQ(routes->keys(), (std::vector<std::string>{"route:default", "route:default"}));
  // Four lines for six events: the input-role event and the stale one are dropped before logging.
  // The bound key printed is the one from before the event was handled, which is why the removal
  // still names the speakers.
  EXPECT_EQ(printed.lines_starting("Output topology "),
            (std::vector<std::string>{
                "Output topology removed: output:id:headphones (bound to output:id:speakers)",
                "Output topology routeChanged: output:id:speakers (bound to output:id:speakers)",
                "Output topology removed: output:id:speakers (bound to output:id:speakers)",
                "Output topology defaultChanged: route:default, output:id:speakers, output:id:headphones (bound to "
                "route:default)"}));
}

// When something outside the runtime moves the route, the runtime adopts the device the catalog
// marks as active, both as binding and as preference, instead of forcing its own choice back.
TEST_F(AudioOutputRuntimeTest, AnExternalRouteChangeFollowsTheActiveDeviceOrMarksTheBindingUnverified) {
  await(runtime->selectOrDefault(speakers));
  catalog->targets = {outputDefault(), speakers, outputEndpoint("headphones", true)};
  catalog->publish(AudioRole::output, AudioTopologyKind::routeChanged, {}, 1, AudioRouteChangeCause::external);
  loop.run_until_idle();
  EXPECT_EQ(boundKey(), "output:id:headphones");
  EXPECT_EQ(runtime->snapshot().preferredTargetKey, "output:id:headphones");

  // No listed endpoint is marked active now, so there is nothing to follow. The headphones stay
  // bound, but the binding is downgraded to unverified with a reason to show.
  catalog->targets = {outputDefault(), speakers, headphones};
  catalog->publish(AudioRole::output, AudioTopologyKind::routeChanged, {}, 2, AudioRouteChangeCause::external);
  loop.run_until_idle();
  const AudioBindingRef binding = runtime->snapshot().binding;
  EXPECT_EQ(binding->selection().targetKey, "output:id:headphones");
  EXPECT_EQ(binding->verification(), AudioVerification::unverified);
  EXPECT_EQ(binding->reason(), "The platform is playing a route Zorva does not list.");
}

// A selection that fails is followed by one attempt at the default. When the default itself fails
// there is nothing left to fall back to, so the caller gets the failed answer.
TEST_F(AudioOutputRuntimeTest, TheUsersSelectionFallsBackToTheDefaultExceptForTheDefaultItself) {
  routes->failing = {"output:id:speakers"};
  AudioBindingRef answer = await(runtime->selectOrDefault(speakers));
  EXPECT_EQ(answer->selection().targetKey, "route:default");
  EXPECT_EQ(runtime->snapshot().preferredTargetKey, "route:default");
  // Each attempt takes a number of its own, the fallback included: the speakers use 1 and the
  // default 2. The failing default below therefore has generation 3, and no fourth attempt follows
  // it.
  EXPECT_EQ(routes->selected, (std::vector<std::string>{"output:id:speakers output-1", "route:default output-2"}));

  routes->failing = {"route:default"};
  answer = await(runtime->selectOrDefault(outputDefault()));
  EXPECT_EQ(answer->status(), AudioBindingStatus::failed);
  EXPECT_EQ(answer->selection().targetKey, "route:default");
  EXPECT_EQ(boundKey(), "route:default");  // a failed answer leaves the binding as it was
  EXPECT_EQ(answer->generation(), 3);
  EXPECT_EQ(runtime->selectionSerial(), 3);

  // An input target is refused, and the refusal turns into the default.
  AudioTargetFields fields;
  fields.key = "input:id:mic";
  fields.role = AudioRole::input;
  routes->failing.clear();
  answer = await(runtime->selectOrDefault(
      std::make_shared<AudioEndpoint>(fields, EndpointIdStability::durable, std::set<AudioProfile>{}, false)));
  // Just the refusal is printed. The two route failures earlier came back as failed answers and
  // leave no line with this prefix.
  EXPECT_EQ(answer->selection().targetKey, "route:default");
  EXPECT_EQ(printed.lines_starting("Output selection failed: "),
            std::vector<std::string>{"Output selection failed: Must support audio output."});
}

// The route controller holds back its answer for the speakers, so the selection can end only
// through the limit. Fake time makes the five seconds exact, and the caller then receives the
// default's binding, not an error.
TEST_F(AudioOutputRuntimeTest, ASelectionPastItsLimitFallsBackAndStillLandsLater) {
  routes->held = {"output:id:speakers"};
  auto answer = runtime->selectOrDefault(speakers);
  loop.run_until_idle();
  EXPECT_FALSE(answer.is_ready());
  loop.advance(5s);
  ASSERT_TRUE(answer.is_ready());
  EXPECT_EQ(answer.get()->selection().targetKey, "route:default");
  EXPECT_EQ(printed.lines_starting("Output selection failed: "),
            std::vector<std::string>{"Output selection failed: The operation did not finish within 0:00:05.000000."});
  // The overrun selection was overtaken by the default's, so its late answer binds nothing.
  routes->release();
  // The speakers' attempt came first and the default's second, so the runtime can tell that the
  // released answer is outdated. Without that check the late answer would pull the binding away
  // from the default.
  loop.run_until_idle();
  EXPECT_EQ(boundKey(), "route:default");
}

// The stored key is looked up in the current listing. Headphones are found despite the blanks
// around the key; "output:id:gone" is not, so the default is selected and also replaces the
// missing key as the preference.
TEST_F(AudioOutputRuntimeTest, ApplyingThePreferenceSelectsTheListedKeyElseTheDefault) {
  runtime->setPreferredTargetKey("  output:id:headphones ");
  EXPECT_EQ(await(runtime->applyPreferred())->selection().targetKey, "output:id:headphones");
  runtime->setPreferredTargetKey("output:id:gone");
  EXPECT_EQ(await(runtime->applyPreferred())->selection().targetKey, "route:default");
  EXPECT_EQ(runtime->snapshot().preferredTargetKey, "route:default");
  catalog->targets = {speakers};  // no default listed
  runtime->setPreferredTargetKey(std::nullopt);
  // Speakers are listed, but they are not picked as a substitute: with neither a preference nor a
  // default the answer is null, which callers have to expect.
  EXPECT_EQ(await(runtime->applyPreferred()), nullptr);
}

// Comparison happens after trimming. Four calls lead to two snapshots: the padded speakers key
// equals the stored one, and the final nullopt equals what the blank key had already become.
TEST_F(AudioOutputRuntimeTest, ThePreferredKeyIsTrimmedAndPublishedOnlyWhenItChanges) {
  runtime->setPreferredTargetKey("output:id:speakers");
  runtime->setPreferredTargetKey(" output:id:speakers\t");
  loop.run_until_idle();
  ASSERT_EQ(snapshots.size(), 1u);
  runtime->setPreferredTargetKey("   ");
  loop.run_until_idle();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots.back().preferredTargetKey, std::nullopt);
  runtime->setPreferredTargetKey(std::nullopt);
  loop.run_until_idle();
  EXPECT_EQ(snapshots.size(), 2u);
}

// Re-routings run one after another, so while the first waits for its listing the second has not
// started. The explicit selection does not join that queue; it goes ahead and makes both obsolete.
TEST_F(AudioOutputRuntimeTest, ANewerExplicitSelectionVoidsAQueuedReRouting) {
  await(runtime->selectOrDefault(speakers));
  routes->selected.clear();
  // The first re-routing waits on its listing; the fallback for the removed device queues behind.
  catalog->holdNext = true;
  catalog->publish(AudioRole::output, AudioTopologyKind::added, {"output:id:speakers"}, 1);
  catalog->publish(AudioRole::output, AudioTopologyKind::removed, {"output:id:speakers"}, 2);
  loop.run_until_idle();
  EXPECT_EQ(await(runtime->selectOrDefault(headphones))->selection().targetKey, "output:id:headphones");
  catalog->releaseListing();
  loop.run_until_idle();
  EXPECT_EQ(routes->keys(), std::vector<std::string>{"output:id:headphones"});
  EXPECT_EQ(boundKey(), "output:id:headphones");
  // The voided fallback would have stored "route:default" here, so an empty preference shows that
  // it never ran, not merely that its route was overridden.
  EXPECT_EQ(runtime->snapshot().preferredTargetKey, std::nullopt);
}

// Work that no caller awaits has nobody to hand an error to, so it is logged, and one failure must
// not block the queue or the remaining channels.
TEST_F(AudioOutputRuntimeTest, FailuresInsideAutomaticWorkArePrintedAndTheWorkGoesOn) {
  const PlaybackHandle music = channel("music");
  const PlaybackHandle ambience = channel("ambience");
  await(runtime->selectOrDefault(speakers));
  await(runtime->setVolume(music, 0.4));
  await(runtime->setVolume(ambience, 0.6));
  // Hits the listing of the first event alone. The removal queued behind it reads the catalog
  // successfully and can still fall back to the default.
  catalog->failNext = true;
  catalog->publish(AudioRole::output, AudioTopologyKind::added, {"output:id:speakers"}, 1);
  catalog->targets = {outputDefault(), headphones};
  catalog->publish(AudioRole::output, AudioTopologyKind::removed, {"output:id:speakers"}, 2);
  loop.run_until_idle();
  EXPECT_EQ(printed.lines_starting("Output topology handling failed: "),
            std::vector<std::string>{"Output topology handling failed: The device list could not be read."});
  EXPECT_EQ(boundKey(), "route:default") << "the next piece of work still ran";

  signal(Signal::suspended);
  engine->failVolumes = true;
  engine->calls.clear();
  signal(Signal::resumed);
  // Both channels are tried although the first one already failed; stopping there would leave
  // ambience without its volume.
  EXPECT_EQ(engine->callsStarting("setVolume"),
            (std::vector<std::string>{"setVolume music-0 0.4", "setVolume ambience-1 0.6"}));
  EXPECT_EQ(printed.lines_starting("Channel "),
            (std::vector<std::string>{"Channel music-0 volume was not restored: The voice is gone.",
                                      "Channel ambience-1 volume was not restored: The voice is gone."}));
}

TEST_F(AudioOutputRuntimeTest, MisuseAfterDisposeAndUnknownHandles) {
  const PlaybackHandle music = channel("music");
  EXPECT_FALSE(await(runtime->showSystemOutputPicker()));
  // An unknown handle comes back as a failed future that names the handle, not as a throw at the
  // call.
  EXPECT_EQ(failureOf(runtime->load(PlaybackHandle{"music-7"}, {.address = "file:///a.ogg"})),
            "Playback handle is unknown or expired: music-7");
  // The engine is told that music is playing, so the false after dispose is the runtime's own
  // answer.
  engine->playing.insert(music);
  await(runtime->dispose());
  EXPECT_TRUE(routes->disposed);
  EXPECT_TRUE(engine->disposed);
  EXPECT_FALSE(runtime->isPlaying(music));
  EXPECT_EQ(failureOf(runtime->load(music, {.address = "file:///a.ogg"})), "AudioOutputRuntime has been disposed.");
  EXPECT_EQ(failureOf(runtime->play(music)), "AudioOutputRuntime has been disposed.");
  EXPECT_EQ(failureOf(runtime->createChannel("ambience")), "AudioOutputRuntime has been disposed.");
  EXPECT_EQ(failureOf(runtime->listTargets(true)), "AudioOutputRuntime has been disposed.");
  // Cleaning up remains allowed after dispose, so owners may release channels and runtime in
  // either order. The text "no failure" is what failureOf gives for a future that succeeded.
  EXPECT_EQ(failureOf(runtime->disposeChannel(music)), "no failure");
  // This setter returns no future that could carry the error, so it throws at once, unlike the
  // calls above.
  EXPECT_THROW(runtime->setPreferredTargetKey("route:default"), StateError);
  EXPECT_EQ(failureOf(runtime->dispose()), "no failure");
}

}  // namespace audio_output_runtime_test
}  // namespace zorva::audio
