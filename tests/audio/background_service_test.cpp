// The background audio owner with recording gateways: what reaches the process activity, the
// placeholder foreground service and the media session as listening and playback change.
#include "audio/background_service.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/inactivity_notifier.h"
#include "core/async_manual_loop.h"
#include "core/log.h"

namespace zorva::audio {
namespace background_service_test {

using Log = std::vector<std::string>;

// Drives a BackgroundAudioLifecycleOwner on a manual loop and checks which calls it makes on its
// gateways. The service and activity fakes write to one shared log, so their relative order can be
// compared, while the media session keeps its states in a list of its own. A test changes
// listening or a playback channel, runs the loop until idle, then compares the whole log, which
// also proves that nothing extra was sent. Failures are injected through flags on the fakes or by
// holding an activity change and answering it by hand.
std::string typesText(const std::set<BackgroundServiceType>& types) {
  std::string s;
  for (BackgroundServiceType t : types) s += t == BackgroundServiceType::microphone ? " microphone" : " media";
  return s;
}

// Each part brings its own leading space, so listening with playback gives " listening playback"
// and an empty record gives an empty string. In a start entry the bar separates the types from
// this text, as in "start microphone | listening".
std::string stateText(const BackgroundServiceState& state) {
  return std::string(state.listening ? " listening" : "") + (state.playback ? " playback" : "");
}

// The desktop's placeholder, with every call written to the log.
struct RecordingForegroundService final : NoForegroundServiceGateway {
  // Keeps a reference, so the log must outlive the service. The fixture declares its log first for
  // that reason.
  explicit RecordingForegroundService(Log& log) : log(log) {}
  // Each override logs first and then hands over to the base class, whose running state therefore
  // stays correct for isRunning(). That query is not overridden here, so it leaves no entry in the
  // log.
  async::Future<bool> canStart() override {
    log.push_back("canStart");
    return NoForegroundServiceGateway::canStart();
  }
  async::Future<bool> start(std::set<BackgroundServiceType> types, BackgroundServiceState state) override {
    log.push_back("start" + typesText(types) + " |" + stateText(state));
    return NoForegroundServiceGateway::start(types, state);
  }
  async::Future<bool> update(BackgroundServiceState state) override {
    log.push_back("update" + stateText(state));
    return NoForegroundServiceGateway::update(state);
  }
  async::Future<bool> stop() override {
    log.push_back("stop");
    return NoForegroundServiceGateway::stop();
  }
  Log& log;
};

struct RecordingMediaSession final : MediaSessionGateway {
  async::Future<void> prepare() override { return async::Future<void>::ready(); }
  // The state is recorded before the failure is considered, so a failing session still shows what
  // it was asked to show.
  async::Future<void> setState(BackgroundPlaybackState state) override {
    states.push_back(toString(state));
    // The failure arrives through the future, not as an exception thrown from the call itself.
    if (failing) return async::Future<void>::failed(std::make_exception_ptr(std::runtime_error("no session")));
    return async::Future<void>::ready();
  }
  Log states;
  bool failing = false;
};

// Each change waits for the test's answer when `held`, else succeeds at once.
struct RecordingActivity final : ProcessActivityGateway {
  explicit RecordingActivity(Log& log) : log(log) {}
  // The log entry is written when the call arrives, even if the answer is held. A test can
  // therefore see that a change was started while its future is still open.
  async::Future<void> setActive(bool active) override {
    log.push_back(active ? "activity on" : "activity off");
    if (!held) return async::Future<void>::ready();
    // The completer stays in the deque so that the test can answer it later through
    // pending.front(), in the order the calls came.
    pending.emplace_back();
    return pending.back().future();
  }
  Log& log;
  bool held = false;
  // The unanswered changes, oldest first. A test that answers one and expects another removes the
  // front, so that the next call becomes the front.
  std::deque<async::Completer<void>> pending;
};

class BackgroundServiceTest : public ::testing::Test {
 protected:
  // The future must be complete once the loop is idle. get() rethrows a failure, so a test that
  // expects an error runs the loop itself and checks get().
  bool settle(async::Future<bool> f) {
    loop.run_until_idle();
    return f.get();
  }

  // Declared first, so the loop exists before the owner is built and is destroyed after it. The
  // log likewise precedes the two fakes that refer to it.
  async::ManualLoop loop;
  Log log;
  std::shared_ptr<RecordingForegroundService> service = std::make_shared<RecordingForegroundService>(log);
  std::shared_ptr<RecordingMediaSession> media = std::make_shared<RecordingMediaSession>();
  std::shared_ptr<RecordingActivity> activity = std::make_shared<RecordingActivity>(log);
  // The first argument enables the owner. ADisabledOwnerDrivesNoGatewayAndAnswersTrue passes false
  // for it.
  BackgroundAudioLifecycleOwner owner{true, service, media, activity};
};

TEST_F(BackgroundServiceTest, ATypicalRunBeginsAndEndsTheActivityOnceAndMovesTheServiceThroughItsSteps) {
  EXPECT_TRUE(settle(owner.setListeningActive(true)));
  EXPECT_EQ(log, (Log{"activity on", "start microphone | listening"}));
  log.clear();
  // The set iterates in the order of its enumeration, so media is printed before microphone
  // although the microphone was wanted first. canStart is asked before the running service is
  // stopped, so the order of the three entries matters.
  EXPECT_TRUE(settle(owner.setPlaybackState("music", BackgroundPlaybackState::playing)));
  // A wanted type was added: the service restarts with both.
  EXPECT_EQ(log, (Log{"canStart", "stop", "start media microphone | listening playback"}));
  log.clear();
  EXPECT_TRUE(settle(owner.setListeningActive(false)));
  // Its types still cover what is wanted: only the record changes.
  EXPECT_EQ(log, (Log{"update playback"}));
  log.clear();
  // Now neither listening nor playback is wanted, so the activity ends and the service stops, in
  // that order.
  EXPECT_TRUE(settle(owner.setPlaybackState("music", BackgroundPlaybackState::stopped)));
  EXPECT_EQ(log, (Log{"activity off", "stop"}));
  // Four changes give four session states. Switching listening off sends playing a second time,
  // because the session receives the state at each of these synchronisations, changed or not.
  EXPECT_EQ(media->states, (Log{"BackgroundPlaybackState.stopped", "BackgroundPlaybackState.playing",
                                "BackgroundPlaybackState.playing", "BackgroundPlaybackState.stopped"}));
}

TEST_F(BackgroundServiceTest, APausedChannelKeepsTheActivityAndOnlyAllStoppedEndsIt) {
  settle(owner.setPlaybackState("music", BackgroundPlaybackState::playing));
  settle(owner.setPlaybackState("ambience", BackgroundPlaybackState::paused));
  // Both channels are paused now, so the combined state is paused.
  settle(owner.setPlaybackState("music", BackgroundPlaybackState::paused));
  EXPECT_EQ(media->states.back(), "BackgroundPlaybackState.paused");
  // Ambience is still paused, and one channel that is not stopped is enough to keep the activity.
  settle(owner.setPlaybackState("music", BackgroundPlaybackState::stopped));
  EXPECT_EQ(std::count(log.begin(), log.end(), "activity off"), 0);
  settle(owner.setPlaybackState("ambience", BackgroundPlaybackState::stopped));
  // Five changes produced a single "activity on", so a change between playing and paused does not
  // begin the activity again.
  EXPECT_EQ(std::count(log.begin(), log.end(), "activity on"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "activity off"), 1);
}

TEST_F(BackgroundServiceTest, ListeningOnTwiceSendsNothingMore) {
  settle(owner.setListeningActive(true));
  log.clear();
  EXPECT_TRUE(settle(owner.setListeningActive(true)));
  // rehydrate() asks for a synchronisation without changing what is wanted, which shows that the
  // comparison with the applied state suppresses the calls.
  EXPECT_TRUE(settle(owner.rehydrate()));
  EXPECT_EQ(log, Log{}) << "the activity is applied and the service and its record are unchanged";
}

TEST_F(BackgroundServiceTest, AFailedActivityChangeIsPrintedAndRetriedByTheNextSynchronisation) {
  activity->held = true;
  log::Capture printed;
  async::Future<bool> first = owner.setListeningActive(true);
  // The loop has to run before the completer is used, because the owner's call to setActive is
  // what puts it into pending.
  loop.run_until_idle();
  activity->pending.front().complete_error(std::make_exception_ptr(std::runtime_error("The portal refused.")));
  activity->pending.pop_front();
  EXPECT_TRUE(settle(first)) << "the rest of the state is still applied";
  EXPECT_EQ(printed.lines(), (Log{"The process activity could not be changed: The portal refused."}));
  activity->held = false;
  // The refused change was not recorded as applied, so this synchronisation sends it again and
  // succeeds. The next one finds it applied and sends nothing, which makes two "activity on"
  // entries: one refused, one accepted.
  settle(owner.rehydrate());
  settle(owner.rehydrate());
  EXPECT_EQ(std::count(log.begin(), log.end(), "activity on"), 2) << "tried again once, then applied";
}

TEST_F(BackgroundServiceTest, SynchronisationsRunOneAfterAnotherAndReadTheStateWhenTheyRun) {
  activity->held = true;
  async::Future<bool> first = owner.setListeningActive(true);
  loop.run_until_idle();
  ASSERT_EQ(log, (Log{"activity on"}));
  // Changes made while the first waits: the next synchronisations see the final state.
  async::Future<bool> second = owner.setPlaybackState("music", BackgroundPlaybackState::playing);
  async::Future<bool> third = owner.setListeningActive(false);
  async::Future<bool> fourth = owner.setPlaybackState("music", BackgroundPlaybackState::stopped);
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"activity on"})) << "nothing overlaps the held change";
  // Answering the first change lets its synchronisation finish and the queued ones run. Popping it
  // now leaves the front free for the "activity off" call made during the next run of the loop.
  activity->pending.front().complete();
  activity->pending.pop_front();
  loop.run_until_idle();
  // The first read the rest of the state after its wait (nothing wanted: no service); the second
  // turns the activity off, and the last two find nothing to do.
  EXPECT_EQ(log, (Log{"activity on", "activity off"}));
  // The front is now the completer of "activity off". The remaining synchronisations wait behind
  // it.
  activity->pending.front().complete();
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"activity on", "activity off"}));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(third.get());
  EXPECT_TRUE(fourth.get());
  // Listening was already off when the first synchronisation came to the service, so no service
  // was started although listening had been asked for.
  EXPECT_FALSE(service->isRunning().get());
}

TEST_F(BackgroundServiceTest, AServiceErrorReachesItsCallerAndLaterSynchronisationsStillRun) {
  struct ThrowingService final : NoForegroundServiceGateway {
    // Fails the query about the running service, which interrupts the synchronisation before a
    // service is started.
    async::Future<bool> isRunning() override {
      if (throwing) return async::Future<bool>::failed(std::make_exception_ptr(std::runtime_error("no service")));
      return NoForegroundServiceGateway::isRunning();
    }
    bool throwing = true;
  };
  auto throwing = std::make_shared<ThrowingService>();
  // A separate owner with the throwing service. It shares the fixture's media session and activity
  // but has its own state.
  BackgroundAudioLifecycleOwner failing(true, throwing, media, activity);
  async::Future<bool> first = failing.setListeningActive(true);
  loop.run_until_idle();
  EXPECT_THROW(first.get(), std::runtime_error);
  throwing->throwing = false;
  // The wish to listen survived the failed synchronisation, so a plain rehydrate() starts the
  // service without setListeningActive being called again.
  EXPECT_TRUE(settle(failing.rehydrate()));
  EXPECT_TRUE(throwing->isRunning().get());
}

TEST_F(BackgroundServiceTest, MediaSessionErrorsAreIgnored) {
  media->failing = true;
  // The failing session affects neither the answer nor the start of the service.
  EXPECT_TRUE(settle(owner.setPlaybackState("music", BackgroundPlaybackState::playing)));
  EXPECT_EQ(log, (Log{"activity on", "start media | playback"}));
}

TEST_F(BackgroundServiceTest, ADisabledOwnerDrivesNoGatewayAndAnswersTrue) {
  BackgroundAudioLifecycleOwner disabled(false, service, media, activity);
  EXPECT_TRUE(settle(disabled.setListeningActive(true)));
  EXPECT_TRUE(settle(disabled.setPlaybackState("music", BackgroundPlaybackState::playing)));
  EXPECT_EQ(log, Log{});
  EXPECT_EQ(media->states, Log{});
}

TEST_F(BackgroundServiceTest, MetadataIsTrimmedAndABlankTitleIsTheSessionsName) {
  struct Case {
    std::optional<std::string> title, artist, artUri;
    ZorvaMediaMetadata expected;
  };
  // Trimming covers Unicode spaces too: an artist of U+00A0 and U+2003 becomes absent, and U+3000
  // before "Ruins" is removed. A blank artist or art address becomes nullopt rather than an empty
  // string, while a blank or absent title falls back to "Zorva session".
  const Case cases[] = {
      {"  Tavern  ", " Bard ", "file:///a.png", {"Tavern", "Bard", "file:///a.png"}},
      {"   ", std::nullopt, "", {"Zorva session", std::nullopt, std::nullopt}},
      {std::nullopt, "\u00a0\u2003", "\t", {"Zorva session", std::nullopt, std::nullopt}},
      {"\u3000Ruins\u00a0", std::nullopt, std::nullopt, {"Ruins", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(settle(owner.setMediaMetadata(c.title, c.artist, c.artUri)));
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(owner.metadata().has_value());
    EXPECT_EQ(*owner.metadata(), c.expected) << c.title.value_or("(none)");
  }
}

TEST_F(BackgroundServiceTest, AMediaActionReachesTheInstalledHandlerAndItsFailureIsOnlyLogged) {
  owner.dispatchAudioAction_("play");  // no handler: nothing happens
  Log actions;
  // The handler fails in two ways: "stop" throws during the call, while any other action returns a
  // future that has already failed. The owner has to absorb both.
  SlotScope<ZorvaAudioActionHandler> installed(owner.audioActionHandler(), [&](std::string action) {
    actions.push_back(action);
    if (action == "stop") throw std::runtime_error("thrown at once");
    return async::Future<void>::failed(std::make_exception_ptr(std::runtime_error("cannot pause")));
  });
  log::Capture printed;
  owner.dispatchAudioAction_("pause");
  owner.dispatchAudioAction_("stop");
  loop.run_until_idle();
  EXPECT_EQ(actions, (Log{"pause", "stop"}));
  // Neither failure is raised; each leaves one line, with its reason.
  ASSERT_EQ(printed.lines().size(), 2u);
  // The first line belongs to the second action. "stop" throws inside its dispatch and is logged
  // there, whereas the failed future of "pause" is noticed when the loop runs.
  EXPECT_NE(printed.lines()[0].find("[BEST-EFFORT] {:gave-up \"the media action\""), std::string::npos);
  EXPECT_NE(printed.lines()[0].find("thrown at once"), std::string::npos);
  EXPECT_NE(printed.lines()[1].find("cannot pause"), std::string::npos) << "the future's error comes later";
}

TEST(InactivityNotifierTest, TheDesktopNotifierAnswersFalseAtOnce) {
  async::ManualLoop loop;
  // The loop is not run, so the answer must be ready when the call returns.
  async::Future<bool> told = inactivityNotifier().notifyListeningStopped("Zorva stopped listening", "closed");
  ASSERT_TRUE(told.is_ready());
  EXPECT_FALSE(told.get());
}

}  // namespace background_service_test
}  // namespace zorva::audio
