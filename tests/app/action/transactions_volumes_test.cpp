// Spans transactions_volumes.cpp and preferences_volumes.cpp.
// Channel volumes: clamps, the mute and unmute glide in fake time against the smoothstep model,
// superseding by a slider move, and the per-account save and restore.
#include "app/action/transactions_volumes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../state/settings_fixture.h"
#include "app/state/preferences_volumes.h"
#include "core/error.h"
#include "support/fake_playback.h"

namespace zorva::app::state::testing {
namespace transactions_volumes_test {

namespace tx = transactions;

// Playback is a fake that logs its calls in order. The tests read glides back from that log and
// move time by hand through the loop, so no real waiting is involved.
class Volumes : public SettingsTest {
 protected:
  // The volumes given to set-runtime-output-volume, in order.
  std::vector<double> runtime_volumes(const char* channel = "music") const {
    // The log is shared by both channels, so the channel argument has to be matched as well as the
    // operation, or two parallel glides would mix.
    std::vector<double> out;
    for (const auto& c : playback_.calls())
      if (c.op == "set-runtime-output-volume" && c.args.nth(0) == Value::keyword(channel))
        out.push_back(c.args.nth(1).as_number());
    return out;
  }
  // An optional keeps a key that was never written apart from a stored 0.0.
  std::optional<double> stored_double(const std::string& key) const { return store_->get_double(key); }

  zorva::testing::FakePlayback playback_;
};

double smoothstep_volume(double from, double to, async::Duration elapsed) {
  // The cap matters because elapsed time can pass the duration. Beyond 1 the polynomial turns
  // back: at p = 1.5 it is 2.25 * 0 = 0, the starting volume again.
  const double p = std::min(
      1.0, std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(tx::kVolumeAnimationDuration));
  return (from + (to - from) * p * p * (3 - 2 * p)) / 100.0;
}

TEST_F(Volumes, SliderValuesAreClampedAndEndAMute) {
  struct Row {
    Value given;
    double volume;
  };
  // Values outside 0 to 100 stop at the nearer end, nil and false count as 0, and fractions are
  // kept.
  const std::vector<Row> rows = {{140, 100.0}, {-3, 0.0}, {Value(), 0.0}, {false, 0.0}, {42.5, 42.5}, {7, 7.0}};
  set_ui("ui/music-mute-state"_kw, "muted"_kw);
  for (const Row& row : rows) {
    SCOPED_TRACE(edn::print(row.given));
    // Without this the exact comparison of operations below would also see the calls of earlier
    // rows.
    playback_.clear();
    Value result = run<Value>(tx::set_live_volume("music"_kw, row.given));
    EXPECT_EQ(result.get("success"_kw), Value(true));
    EXPECT_EQ(ui("ui/music-volume"), Value(row.volume));
    EXPECT_EQ(ui("ui/music-ghost-volume"), Value(row.volume));
    EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);
    // The order is part of the check: the target is set before the runtime volume, and the next
    // line reads the second call by position.
    ASSERT_EQ(playback_.ops(), (std::vector<std::string>{"set-volume-target", "set-runtime-channel-volume"}));
    EXPECT_EQ(playback_.calls()[1].args, Value::vector({"music"_kw, row.volume / 100.0}));
  }
  // Text is refused with a type error, whereas nil and false are taken as 0.
  EXPECT_THROW(tx::volume_value("loud"), TypeError);
  // An unknown channel, the right name as text instead of a keyword, and nil are all refused. The
  // error is thrown by the call itself, before a future is handed back, so nothing needs to be
  // awaited to see it.
  for (const Value& bad : {"voice"_kw, Value("music"), Value()}) {
    SCOPED_TRACE(edn::print(bad));
    try {
      tx::toggle_muted(bad);
      ADD_FAILURE() << "expected a refusal";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unsupported volume key.");
      EXPECT_EQ(e.data(), Value::map({{"volume-key"_kw, bad}}));
    }
    EXPECT_THROW(tx::set_live_volume(bad, 10), Error);
    EXPECT_THROW(tx::volume_settings_payload(bad, 1, 1, false), Error);
  }
  EXPECT_EQ(tx::volume_attrs("ambience"_kw),
            edn("{:live :ui/ambience-volume :ghost :ui/ambience-ghost-volume :mute-state :ui/ambience-mute-state}"));
}

TEST_F(Volumes, MutingGlidesTheRuntimeVolumeDownAndEndsWhenTheEngineFadeEnds) {
  sign_in("u1");
  // Live and ghost differ so that the mute's copy of the live level, 60, over the old ghost, 20,
  // can be seen.
  set_ui("ui/music-volume"_kw, 60.0);
  set_ui("ui/music-ghost-volume"_kw, 20.0);
  // Holding the engine fade keeps the mute unfinished after its own timer has run out, which
  // separates the end of the glide from the end of the mute.
  playback_.held.insert("fade-runtime-channel-volume");

  async::Future<void> mute = tx::toggle_muted("music"_kw);
  loop_.run_until_idle();

  // The ghost and the store change at the start, before any glide time has passed. The store
  // already describes the final state, live 0 and muted, while the UI still says transitioning.
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(60.0));
  EXPECT_EQ(ui("ui/music-mute-state"), "transitioning"_kw);
  EXPECT_EQ(stored_double("zorva.volume.u1.music.live"), 0.0);
  EXPECT_EQ(stored_double("zorva.volume.u1.music.ghost"), 60.0);
  EXPECT_EQ(store_->get_bool("zorva.volume.u1.music.muted"), true);
  // Only the toggled channel is saved.
  EXPECT_FALSE(store_->contains("zorva.volume.u1.ambience.live"));
  EXPECT_EQ(playback_.calls()[0].op, "set-volume-target");
  EXPECT_EQ(playback_.calls()[0].args, Value::vector({"music"_kw, 0.0}));
  // The glide puts out its starting volume, 60 / 100, before the clock moves.
  EXPECT_EQ(runtime_volumes(), std::vector<double>{0.6});

  // Each tick sets the eased volume for the time gone by; the live value stays until the end.
  async::Duration elapsed{0};
  // Advancing one tick at a time lets each step be compared with the model. If the last step
  // overshoots the duration, the model's cap still gives the target.
  while (elapsed < tx::kVolumeAnimationDuration) {
    loop_.advance(tx::kVolumeAnimationTick);
    elapsed += tx::kVolumeAnimationTick;
    ASSERT_NEAR(runtime_volumes().back(), smoothstep_volume(60.0, 0.0, elapsed), 1e-12);
    ASSERT_EQ(ui("ui/music-volume"), Value(60.0));
  }
  // The comparison is exact because the glide must land on its target, not merely close to it.
  EXPECT_EQ(runtime_volumes().back(), 0.0);
  const std::size_t ticks = runtime_volumes().size();
  loop_.advance(std::chrono::seconds(1));
  EXPECT_EQ(runtime_volumes().size(), ticks) << "the timer stops once the glide has arrived";
  EXPECT_EQ(ui("ui/music-mute-state"), "transitioning"_kw) << "the end waits for the engine fade";
  EXPECT_FALSE(mute.is_ready());

  // Only now may the mute finish and write the live value 0 and the muted state.
  playback_.release("fade-runtime-channel-volume");
  loop_.run_until_idle();
  EXPECT_TRUE(mute.is_ready());
  EXPECT_EQ(ui("ui/music-volume"), Value(0.0));
  EXPECT_EQ(ui("ui/music-mute-state"), "muted"_kw);
  EXPECT_EQ(playback_.count("fade-runtime-channel-volume"), 1);
  EXPECT_EQ(playback_.calls().back().op, "set-runtime-output-volume");
}

TEST_F(Volumes, UnmutingReturnsToTheGhostAndPressesWhileTransitioningAreIgnored) {
  sign_in("u1");
  set_ui("ui/music-volume"_kw, 0.0);
  set_ui("ui/music-ghost-volume"_kw, 60.0);
  set_ui("ui/music-mute-state"_kw, "muted"_kw);
  playback_.held.insert("fade-runtime-channel-volume");

  async::Future<void> unmute = tx::toggle_muted("music"_kw);
  loop_.run_until_idle();
  // The saved live value is the destination, 60, although the glide has yet to start moving in
  // fake time.
  EXPECT_EQ(stored_double("zorva.volume.u1.music.live"), 60.0);
  EXPECT_EQ(stored_double("zorva.volume.u1.music.ghost"), 60.0);
  EXPECT_EQ(store_->get_bool("zorva.volume.u1.music.muted"), false);

  loop_.advance(tx::kVolumeAnimationDuration / 2);
  // Halfway the easing factor is 0.5, so the volume is 60 * 0.5 / 100 = 0.3.
  EXPECT_NEAR(runtime_volumes().back(), 0.3, 1e-9);
  playback_.clear();
  // With the key removed, a save by the second press would bring it back and so give itself away.
  store_->remove("zorva.volume.u1.music.live");
  async::Future<void> again = tx::toggle_muted("music"_kw);
  // The ignored press gets a future that is already complete, not one tied to the running glide.
  EXPECT_TRUE(again.is_ready());
  loop_.run_until_idle();
  EXPECT_EQ(playback_.ops(), std::vector<std::string>{}) << "a press while transitioning does nothing";
  EXPECT_FALSE(store_->contains("zorva.volume.u1.music.live"));

  loop_.advance(tx::kVolumeAnimationDuration);
  playback_.release("fade-runtime-channel-volume");
  loop_.run_until_idle();
  EXPECT_TRUE(unmute.is_ready());
  EXPECT_EQ(ui("ui/music-volume"), Value(60.0));
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);
}

TEST_F(Volumes, MutingAtZeroEndsAtOnceAndKeepsTheGhost) {
  // The glide would start at its own target, so there is nothing to animate. The ghost must keep
  // 40: copying the live 0 over it would leave a later unmute with no level to return to.
  set_ui("ui/ambience-volume"_kw, 0.0);
  set_ui("ui/ambience-ghost-volume"_kw, 40.0);
  async::Future<void> mute = tx::toggle_muted("ambience"_kw);
  EXPECT_TRUE(mute.is_ready()) << "no timer and no fade";
  EXPECT_EQ(ui("ui/ambience-mute-state"), "muted"_kw);
  EXPECT_EQ(ui("ui/ambience-ghost-volume"), Value(40.0));
  EXPECT_EQ(playback_.count("fade-runtime-channel-volume"), 0);
  EXPECT_EQ(loop_.active_timers(), 0u);
  EXPECT_TRUE(store_->keys().empty()) << "nobody is signed in";
}

TEST_F(Volumes, ASliderMoveDuringAMuteSupersedesTheGlide) {
  sign_in("u1");
  set_ui("ui/music-volume"_kw, 60.0);
  playback_.held.insert("fade-runtime-channel-volume");
  async::Future<void> mute = tx::toggle_muted("music"_kw);
  // The engine fade is still held here, so the mute is in transition when the slider moves.
  loop_.advance(std::chrono::milliseconds(900));

  run<Value>(tx::set_live_volume("music"_kw, 30));
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);
  EXPECT_EQ(ui("ui/music-volume"), Value(30.0));
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(30.0));
  // The slider reaches playback through a different operation than the glide's ticks, so this
  // count can grow only if the old glide goes on.
  const std::size_t ticks = runtime_volumes().size();

  loop_.advance(std::chrono::seconds(5));
  // Releasing the fade wakes the superseded mute. Its future completes, but it must not write its
  // final 0 and muted state over the slider's values.
  playback_.release("fade-runtime-channel-volume");
  loop_.run_until_idle();
  EXPECT_TRUE(mute.is_ready());
  EXPECT_EQ(runtime_volumes().size(), ticks) << "the old glide neither ticks nor ends";
  EXPECT_EQ(ui("ui/music-volume"), Value(30.0));
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);
}

TEST_F(Volumes, TheTwoChannelsGlideIndependently) {
  set_ui("ui/music-volume"_kw, 80.0);
  set_ui("ui/ambience-volume"_kw, 20.0);
  playback_.held.insert("fade-runtime-channel-volume");
  async::Future<void> music = tx::toggle_muted("music"_kw);
  async::Future<void> ambience = tx::toggle_muted("ambience"_kw);
  // At half time each channel is at half of its own start: 80 gives 0.4 and 20 gives 0.1.
  loop_.advance(tx::kVolumeAnimationDuration / 2);
  EXPECT_NEAR(runtime_volumes("music").back(), 0.4, 1e-9);
  EXPECT_NEAR(runtime_volumes("ambience").back(), 0.1, 1e-9);
  loop_.advance(tx::kVolumeAnimationDuration);
  playback_.release("fade-runtime-channel-volume");
  loop_.run_until_idle();
  EXPECT_TRUE(music.is_ready());
  EXPECT_TRUE(ambience.is_ready());
  EXPECT_EQ(ui("ui/music-mute-state"), "muted"_kw);
  EXPECT_EQ(ui("ui/ambience-mute-state"), "muted"_kw);
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(80.0));
  EXPECT_EQ(ui("ui/ambience-ghost-volume"), Value(20.0));
}

TEST_F(Volumes, AbsentUiValuesReadAsFiftyBeforeAnyRestore) {
  sign_in("u1");
  // Writing nil retracts the attributes, so the toggle has only its fallback of 50 to work from.
  // That level becomes the ghost and, as 0.5, the glide's first volume.
  set_ui("ui/music-volume"_kw, Value());
  set_ui("ui/music-ghost-volume"_kw, Value());
  set_ui("ui/music-mute-state"_kw, Value());
  tx::toggle_muted("music"_kw);
  loop_.run_until_idle();
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(50.0));
  EXPECT_EQ(stored_double("zorva.volume.u1.music.ghost"), 50.0);
  EXPECT_EQ(runtime_volumes().front(), 0.5);
}

TEST_F(Volumes, AccountVolumesAreSavedAndRestoredWithTheirDefaults) {
  // With an empty store the restore fills both the live and the ghost volumes from the defaults,
  // 75 for music and 50 for ambience. The account is passed in, so this works without a sign-in.
  EXPECT_EQ(run<Value>(tx::restore_volume_settings("u1")), preferences::volume_defaults());
  EXPECT_EQ(ui("ui/music-volume"), Value(75.0));
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(75.0));
  EXPECT_EQ(ui("ui/ambience-volume"), Value(50.0));
  EXPECT_EQ(ui("ui/ambience-ghost-volume"), Value(50.0));
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);

  // Saving takes the account from the signed-in user instead, so here it writes nothing.
  run<void>(tx::persist_volume_level("ambience"_kw, 33));
  EXPECT_TRUE(store_->keys().empty()) << "nobody is signed in";

  sign_in("u1");
  // The ghost of 140 is clamped before it is stored and is read back as 100.
  run<void>(tx::persist_volume_state("music"_kw, 0, 140, true));
  run<void>(tx::persist_volume_level("ambience"_kw, 33));
  // Writing straight to the store goes around that clamp. On loading, 250 is replaced by the
  // default 50 rather than cut to 100.
  store_->set_double("zorva.volume.u1.ambience.ghost", 250.0);
  // A partial map leaves the other saved values alone, so the music volumes survive. A muted value
  // that is not a boolean reads back as false, replacing the true saved above.
  run<void>(preferences::save_volume_state("u1", edn("{:music-muted? :yes}")));

  Value loaded = run<Value>(tx::restore_volume_settings("u1"));
  EXPECT_EQ(loaded, edn(R"({:music-volume 0.0 :music-ghost-volume 100.0 :music-muted? false
                            :ambience-volume 33.0 :ambience-ghost-volume 50.0 :ambience-muted? false})"));
  EXPECT_EQ(ui("ui/ambience-ghost-volume"), Value(50.0)) << "a stored volume out of range reads as its default";
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);

  run<void>(preferences::save_volume_state("u1", edn("{:music-muted? true}")));
  run<Value>(tx::restore_volume_settings("u1"));
  EXPECT_EQ(ui("ui/music-mute-state"), "muted"_kw);
  EXPECT_EQ(preferences::volume_key("u1", "music", "live"), "zorva.volume.u1.music.live");
}

}  // namespace transactions_volumes_test
}  // namespace zorva::app::state::testing
