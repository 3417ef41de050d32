// One table, one place in the music: three members, each with the whole application in a process
// of its own (see member_app.cpp) playing on a sound server of its own, against one development
// backend in this process. Every member's sink is recorded, and each quarter second of what it
// heard is found again in a song's file (support/heard_positions.h; the catalog's songs are served
// as marked songs). After each thing that moves or stops the music, every member hears the
// session's song within 250 ms of every other member and within 500 ms of the session's anchored
// position, and none goes on playing a song the session left once its copy of the next one is
// there (the hand-off's fade aside). The recordings are judged once a walk is over; each check
// notes when it looks and what the session said then.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio/channels.h"
#include "core/async_clock.h"
#include "core/edn.h"
#include "member_table.h"
#include "support/crowding.h"
#include "support/heard_positions.h"
#include "support/pulse_daemon.h"
#include "support/sound_files.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace same_place_test {

using namespace literals;
using namespace member_table;
using zorva::audio::testing::HeardStretch;
using zorva::audio::testing::MarkedSong;
using zorva::testing::PulseDaemon;

constexpr int kRate = 44100;
constexpr double kSongSeconds = 20.0;
constexpr double kAmbienceHz = 2205.0;     // a multiple of rate/100: the finding does not hear it
constexpr std::int64_t kTogetherMs = 250;  // how far members may be from each other
constexpr std::int64_t kInPlaceMs = 500;   // and from the session's anchored position
constexpr std::int64_t kWindowMs = 250;    // one found stretch
constexpr int kWindows = 3;                // stretches each check looks at
constexpr std::int64_t kSettleMs = 3000;   // how long after an event the places are taken
constexpr std::int64_t kLateCopyMs = 5000;
constexpr std::int64_t kHandoffFadeMs = audio::channels::kHandoffFade.count();
constexpr std::int64_t kFadeMs = audio::channels::kFadeDuration.count();
constexpr const char* kSink = "zorva_test_a";
constexpr const char* kFetching =
    "This device is still fetching the song. It plays where the others are once the file is here.";

// One member's sound server and what was recorded from its sink, in takes (a server that is
// killed ends one).
struct Ear {
  struct Take {
    std::int64_t from = 0;  // ms since the test's start
    std::vector<float> stereo;
  };
  PulseDaemon daemon;
  std::vector<Take> takes;
  std::int64_t recording_from = -1;
};

// The places taken after one event: when, and what the session said then.
struct Check {
  std::string event;
  std::int64_t began = 0;     // when the event began
  std::int64_t at = 0;        // when the places are taken
  std::string song;           // the session's song then
  std::int64_t anchored = 0;  // its anchored position at `at`
};

// A stretch of time in which a member hears no song.
struct Quiet {
  std::string event;
  std::size_t member = 0;
  std::int64_t from = 0, to = 0;
};

class SamePlaceTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    for (const devbackend::Account* a : {&user_, &bo_, &cy_}) backend().add_account(*a);
    serve_marked_songs();
    // A catalog of another version than the one packaged with the app (which names the files at
    // the backend's default address), so that every member fetches it.
    backend().catalog().set_version(Value(devbackend::CatalogServer::kDefaultVersion + 1));
    // Bo's copies can come late: its catalog names files of its own from the start.
    backend().catalog().serve_copies_late(bo_.user_id, async::Duration(0));
    table_ = sessions().host_session(user_, "Table");
    for (const devbackend::Account* a : {&bo_, &cy_}) sessions().place(*a, table_);
    const Value granted =
        sessions().answer_intent(user_, "grant-collaborative-control"_kw,
                                 Value::map({{"session-id"_kw, table_}, {"target-member-id"_kw, membership_of(bo_)}}));
    ASSERT_EQ(granted.get("success"_kw), Value(true)) << to_edn(granted);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < members_.size(); ++i) ::kill(members_[i]->process().processId(), SIGCONT);
    TableTest::TearDown();
  }

  std::string membership_of(const devbackend::Account& account) {
    for (const Value& m : sessions().snapshot(table_).get("session/members"_kw).items())
      if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(account.user_id))
        return to_text(m.get("session-membership/id"_kw));
    return {};
  }

  // Every catalog song as a marked song of its own, every ambience as a tone the finding does not
  // hear.
  void serve_marked_songs() {
    const std::string dir = homes_.path().toStdString();
    const std::string tone = dir + "/ambience.wav";
    zorva::audio::testing::writeTone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, 20.0, kAmbienceHz, 0.3);
    std::uint32_t seed = 100;
    for (const Value& asset : backend().catalog().asset_catalog().items()) {
      const std::string id = to_text(asset.get("asset/id"_kw));
      if (asset.get("asset/type"_kw) == "ambience"_kw) {
        backend().catalog().replace_file(id, tone);
      } else if (asset.get("asset/type"_kw) == "song"_kw) {
        const std::string file = dir + "/" + id + ".wav";
        songs_.push_back(zorva::audio::testing::writeMarkedSong(file, id, kRate, kSongSeconds, ++seed));
        backend().catalog().replace_file(id, file);
      }
    }
  }
  // Among the songs some member loaded: what can be heard.
  int song_index(const std::string& id) const {
    for (std::size_t i = 0; i < loaded_songs_.size(); ++i)
      if (loaded_songs_[i].name == id) return static_cast<int>(i);
    return -1;
  }
  std::string song_name(int index) const {
    return index >= 0 ? loaded_songs_[static_cast<std::size_t>(index)].name : std::string("nothing");
  }

  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0_).count();
  }
  // Serves the backend until `t`, in steps short enough that its clock follows the real one for
  // each request it answers.
  void serve_until(std::int64_t t) {
    for (std::int64_t left; (left = t - now()) > 0;) serve(std::chrono::milliseconds(std::min<std::int64_t>(left, 10)));
  }
  std::int64_t backend_wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop().clock().wall_now().time_since_epoch()).count();
  }
  Value playback() { return sessions().snapshot(table_); }
  static std::string song_of(const Value& snapshot) {
    return to_text(snapshot.get("session-playback/current-song-asset"_kw).get("asset/id"_kw));
  }
  static bool paused(const Value& snapshot) { return snapshot.get("session-playback/is-paused"_kw) == Value(true); }
  // The session's anchored position now, by the backend's clock.
  std::int64_t anchored(const Value& snapshot) {
    const std::int64_t position = snapshot.get("session-playback/anchor-position-ms"_kw).as_int();
    const Value started = snapshot.get("session-playback/anchor-started-at-ms"_kw);
    if (paused(snapshot) || !started.is_int() || started.as_int() <= 0) return position;
    return position + std::max<std::int64_t>(0, backend_wall_ms() - started.as_int());
  }

  // How long after an event the places are taken: 3 s on a quiet machine, longer where the
  // members' loops, their fetches and this process wait for the cores (not more than the songs
  // leave room for).
  std::int64_t settle() {
    if (!settle_)
      settle_ = std::min<std::int64_t>(zorva::testing::stretched(kSettleMs, zorva::testing::crowding(3)), 6000);
    return *settle_;
  }
  // How long after a member's copy of a song is there the song it leaves may still sound: the
  // hand-off's fade, the output's latency and the moment the member's loop takes to note it.
  std::int64_t fade_aside() { return kHandoffFadeMs + zorva::testing::stretched<std::int64_t>(500, settle() / 3000.0); }

  // The three signed in on their Session tabs, each hearing the session's song, recorded.
  void seat_everyone() {
    for (const char* name : {"ada", "bo", "cy"}) {
      ears_.push_back(std::make_unique<Ear>());
      ASSERT_TRUE(ears_.back()->daemon.error().empty()) << ears_.back()->daemon.error();
      start_member(name, ears_.back()->daemon.server());
    }
    const devbackend::Account* accounts[] = {&user_, &bo_, &cy_};
    for (std::size_t i = 0; i < 3; ++i) sign_in(*members_[i], *accounts[i]);
    for (auto& m : members_) act(*m, "tap Session");
    for (auto& e : ears_) start_recording(*e);
    for (auto& m : members_)
      look_until(
          *m,
          [&](const Value& l) {
            const Value loads = l.get("music-loads"_kw);
            return loads.count() > 0 && loads.nth(loads.count() - 1).nth(1) == Value(song_of(playback()));
          },
          "the session's song");
    ASSERT_GT(settle(), 0);
    serve(std::chrono::milliseconds(1));
    // The difference between the members' clocks (which start at the fake clock's wall start at
    // the test's start) and the backend's would move every anchor a member works out.
    const std::int64_t members_wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(async::FakeClock::kDefaultWallStart.time_since_epoch())
            .count() +
        now();
    ASSERT_LE(std::abs(backend_wall_ms() - members_wall), 50) << "the backend's clock is not the members'";
    // The walks begin with a press in a song every member has played a while, not as the first one
    // ends by itself (a slow start-up takes most of it).
    if (anchored(playback()) > kSongMs - 4000) serve_until_song_at(3000);
  }
  MemberProcess& ada() { return *members_[0]; }
  MemberProcess& bo() { return *members_[1]; }
  MemberProcess& cy() { return *members_[2]; }

  void start_recording(Ear& e) {
    e.daemon.startRecording(kSink, kRate, 2);
    e.recording_from = now();
  }
  void stop_recording(Ear& e) {
    if (e.recording_from < 0) return;
    e.takes.push_back({e.recording_from, zorva::audio::testing::floatsOfS16le(e.daemon.stopRecording(kSink))});
    e.recording_from = -1;
  }

  // When the member's music channel came to hold `song`, from `from` on, as its look says; -1
  // not yet.
  static std::int64_t load_of(const Value& look, const std::string& song, std::int64_t from) {
    for (const Value& c : look.get("music-loads"_kw).items())
      if (c.nth(0).as_int() >= from && c.nth(1) == Value(song)) return c.nth(0).as_int();
    return -1;
  }
  // The same, waited for.
  std::int64_t loaded(MemberProcess& m, const std::string& song, std::int64_t from) {
    return load_of(look_until(
                       m, [&](const Value& l) { return load_of(l, song, from) >= 0; }, "the song " + song + " loaded"),
                   song, from);
  }
  // The address the member's music channel had `song` from, from `from` on.
  static std::string address_of(const Value& look, const std::string& song, std::int64_t from) {
    const Value loads = look.get("music-loads"_kw);
    for (std::size_t i = 0; i < loads.count(); ++i)
      if (loads.nth(i).nth(0).as_int() >= from && loads.nth(i).nth(1) == Value(song))
        return to_text(look.get("music-load-urls"_kw).nth(i));
    return {};
  }

  // Waits until bo's store names its own copy of every song: its catalog has come, and nothing
  // since put the shared files back (only its own come late).
  void bo_knows_its_own_copies() {
    std::string shared;
    const Value seen = look_until(
        bo(),
        [&](const Value&) {
          for (const MarkedSong& s : songs_) {
            const std::string address = to_text(ask(bo(), "address " + s.name).get("address"_kw));
            if (address.find("?copy-for=") == std::string::npos) {
              shared = s.name + " from " + address;
              return false;
            }
          }
          return true;
        },
        "its own copy of every song");
    if (seen.is_nil()) ADD_FAILURE() << "bo has " << shared;
  }

  // Waits `settle()` after `from`, notes what the session says and records the windows to come.
  void check_after(const std::string& event, std::int64_t began, std::int64_t from) {
    std::cout << "[same place] " << event << ": began " << began << " ms, places taken " << from + settle() << " ms\n";
    serve_until(from + settle());
    const Value now_playing = playback();
    Check c{event, began, now(), song_of(now_playing), anchored(now_playing)};
    EXPECT_FALSE(paused(now_playing)) << event << ": the session is paused";
    checks_.push_back(c);
    serve_until(c.at + kWindows * kWindowMs + 50);
  }

  // A press of `what` on the member's screen, as soon as it is offered; when it was done.
  std::int64_t press(MemberProcess& m, const std::string& what) { return now_of(tap_when_shown(m, what)); }

  // The stretches the member heard in [from, to), found against every song; empty when no take
  // holds that time.
  std::vector<HeardStretch> heard(std::size_t member, std::int64_t from, std::int64_t to) const {
    for (const Ear::Take& take : ears_[member]->takes) {
      const std::int64_t first = (from - take.from) * kRate / 1000, last = (to - take.from) * kRate / 1000;
      if (first < 0 || last * 2 > static_cast<std::int64_t>(take.stereo.size())) continue;
      const std::vector<float> slice(take.stereo.begin() + first * 2, take.stereo.begin() + last * 2);
      return zorva::audio::testing::hearPositions(slice, loaded_songs_, kWindowMs / 1000.0);
    }
    return {};
  }
  // "song-a@1200 song-a@1450 nothing ..." for a failure's message (the first 16 stretches).
  std::string describe(const std::vector<HeardStretch>& stretches) const {
    std::ostringstream out;
    for (std::size_t i = 0; i < stretches.size() && i < 16; ++i) {
      out << song_name(stretches[i].song);
      if (stretches[i].song >= 0) out << "@" << static_cast<std::int64_t>(stretches[i].position * 1000);
      out << " ";
    }
    if (stretches.size() > 16) out << "...";
    return out.str();
  }

  // Judges every check and quiet stretch against the recordings: the walk is over.
  void judge() {
    std::vector<Value> loads;
    for (auto& m : members_) loads.push_back(ask(*m, "look").get("music-loads"_kw));
    for (const MarkedSong& s : songs_)
      if (std::any_of(loads.begin(), loads.end(), [&](const Value& l) {
            return std::any_of(l.items().begin(), l.items().end(),
                               [&](const Value& c) { return c.nth(1) == Value(s.name); });
          }))
        loaded_songs_.push_back(s);
    serve(std::chrono::milliseconds(300));
    for (auto& e : ears_) stop_recording(*e);
    for (const Check& c : checks_) judge(c, loads);
    for (const Quiet& q : quiets_) {
      const std::vector<HeardStretch> found = heard(q.member, q.from, q.to);
      const auto sounding = std::find_if(found.begin(), found.end(), [](const HeardStretch& s) { return s.song >= 0; });
      EXPECT_TRUE(sounding == found.end())
          << q.event << ": " << members_[q.member]->name() << " hears " << song_name(sounding->song) << " at "
          << q.from + (sounding - found.begin()) * kWindowMs << " ms, between " << q.from << " ms and " << q.to
          << " ms: " << describe(found);
    }
  }
  void judge(const Check& c, const std::vector<Value>& loads) {
    const int song = song_index(c.song);
    std::vector<std::int64_t> offsets(members_.size(), 0);
    std::vector<bool> found(members_.size(), false);
    std::ostringstream table;
    table << "[same place] " << c.event << " (" << c.song << " at " << c.anchored << " ms):";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const std::vector<HeardStretch> stretches = heard(i, c.at, c.at + kWindows * kWindowMs);
      std::vector<std::int64_t> off;
      for (std::size_t k = 0; k < stretches.size(); ++k)
        if (stretches[k].song == song)
          off.push_back(static_cast<std::int64_t>(stretches[k].position * 1000) - c.anchored -
                        static_cast<std::int64_t>(k) * kWindowMs);
      std::sort(off.begin(), off.end());
      found[i] = off.size() * 2 > static_cast<std::size_t>(kWindows);
      if (found[i]) offsets[i] = off[off.size() / 2];
      table << " " << members_[i]->name() << " " << (found[i] ? std::to_string(offsets[i]) : describe(stretches));
      EXPECT_TRUE(found[i]) << c.event << ": " << members_[i]->name() << " does not hear " << c.song << " at " << c.at
                            << " ms: " << describe(stretches);
      if (found[i]) {
        EXPECT_LE(std::abs(offsets[i]), kInPlaceMs)
            << c.event << ": " << members_[i]->name() << " hears " << c.song << " " << offsets[i]
            << " ms from the session's place " << c.anchored << " ms: " << describe(stretches);
      }
      // From its copy of the session's song on (and the fade), nothing else sounds: from the
      // event on when it held the song already; its music channel may come to hold the song only
      // as the hand-off's fade ends.
      std::int64_t copy = -1;
      for (const Value& l : loads[i].items()) {
        if (l.nth(0).as_int() < c.began) copy = l.nth(1) == Value(c.song) ? c.began : -1;
        if (l.nth(0).as_int() >= c.began && l.nth(1) == Value(c.song)) {
          copy = l.nth(0).as_int() + fade_aside();
          break;
        }
      }
      if (copy >= 0 && copy < c.at) {
        const std::vector<HeardStretch> since = heard(i, copy, c.at + kWindows * kWindowMs);
        const auto other = std::find_if(since.begin(), since.end(),
                                        [&](const HeardStretch& s) { return s.song >= 0 && s.song != song; });
        EXPECT_TRUE(other == since.end())
            << c.event << ": " << members_[i]->name() << " plays " << song_name(other->song) << " at "
            << copy + (other - since.begin()) * kWindowMs << " ms, after its copy of " << c.song
            << " came and the fade (" << copy << " ms on): " << describe(since);
      }
    }
    std::cout << table.str() << "\n";
    for (std::size_t i = 0; i < members_.size(); ++i)
      for (std::size_t j = i + 1; j < members_.size(); ++j)
        if (found[i] && found[j]) {
          EXPECT_LE(std::abs(offsets[i] - offsets[j]), kTogetherMs)
              << c.event << ": " << members_[i]->name() << " hears " << c.song << " at " << offsets[i] << " ms, "
              << members_[j]->name() << " at " << offsets[j] << " ms from the session's place";
        }
  }

  static constexpr std::int64_t kSongMs = static_cast<std::int64_t>(kSongSeconds * 1000);
  // Until the session's song is at `position_ms`, or at most `late_ms` past it (the next song's
  // place, when this one is further on).
  void serve_until_song_at(std::int64_t position_ms, std::int64_t late_ms = 0) {
    if (anchored(playback()) > position_ms + late_ms) {
      const std::string song = song_of(playback());
      const std::int64_t until = now() + 2 * kSongMs;
      while (song_of(playback()) == song && now() < until) serve(std::chrono::milliseconds(10));
    }
    while (anchored(playback()) < position_ms) serve(std::chrono::milliseconds(10));
  }
  // The session once `holds` holds (a press reached it; waited for).
  Value once(const std::function<bool(const Value&)>& holds, const std::string& what) {
    const std::int64_t until = now() + 10000;
    while (!holds(playback()) && now() < until) serve(std::chrono::milliseconds(5));
    EXPECT_TRUE(holds(playback())) << "the session never " << what;
    return playback();
  }
  // The session's song once it is another than `song` (a press moved it; waited for).
  std::string moved_from(const std::string& song) {
    const std::int64_t until = now() + 10000;
    while (song_of(playback()) == song && now() < until) serve(std::chrono::milliseconds(5));
    EXPECT_NE(song_of(playback()), song) << "the session's song did not change";
    return song_of(playback());
  }

  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  devbackend::Account cy_{"cy@zorva.test", "cypass", "user-cy", false};
  std::string table_;
  std::vector<MarkedSong> songs_;
  std::vector<MarkedSong> loaded_songs_;
  std::vector<std::unique_ptr<Ear>> ears_;
  std::vector<Check> checks_;
  std::vector<Quiet> quiets_;
  std::optional<std::int64_t> settle_;
};

// An evening's music: Bo (with control) skips to the next song, pauses and plays, the song ends by
// itself, Cy's app stalls for 30 s while songs end and for 8 s inside a song, and Bo's copies
// come late while Bo's old song runs out during the fetch.
TEST_F(SamePlaceTest, EveryMemberHearsTheSessionsSongWhereTheSessionIs) {
  seat_everyone();
  ASSERT_FALSE(HasFatalFailure());

  // A hand-off by a member with control.
  const std::int64_t next = press(bo(), "skip_next");
  check_after("hand-off by bo", next, next);

  // Pause, then play.
  serve_until(now() + 500);
  press(bo(), "pause");
  serve_until(now() + 1500);
  const std::int64_t played = press(bo(), "play_arrow");
  check_after("pause then play by bo", played, played);

  // The song ends by itself: the next one starts where the session's new anchor is.
  const std::string ending = song_of(playback());
  while (song_of(playback()) == ending && now() < next + 2 * kSongMs) serve(std::chrono::milliseconds(10));
  ASSERT_NE(song_of(playback()), ending) << "the song never ended";
  // (The member whose song ended may have its next one a moment before this process saw it.)
  const std::int64_t ended = now() - 50;
  check_after("natural song end", ended, ended);

  // Cy's app stalls for `ms`: its process stopped, its mixer with it.
  const auto stall_cy = [&](std::int64_t ms) {
    const auto cy_pid = static_cast<pid_t>(cy().process().processId());
    ASSERT_EQ(cy().process().state(), QProcess::Running) << cy().report();
    ASSERT_EQ(::kill(cy_pid, SIGSTOP), 0);
    serve_until(now() + ms);
    ASSERT_EQ(::kill(cy_pid, SIGCONT), 0) << std::strerror(errno) << "\n" << cy().report();
  };

  // Cy's app stalls for 30 s; a song or two ends meanwhile. It begins where the places are taken
  // halfway through a song.
  serve_until_song_at(((kSongMs / 2 - 30000 - settle()) % kSongMs + kSongMs) % kSongMs, 2000);
  stall_cy(30000);
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t woke = now();
  check_after("cy stalled 30 s", woke, woke);

  // Cy's app stalls for 8 s inside a song, which plays on at the table meanwhile: Cy goes on where
  // the session is, not where it stopped.
  serve_until_song_at(2000, 1000);
  const std::string stalled_in = song_of(playback());
  stall_cy(8000);
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t woke_in_song = now();
  check_after("cy stalled 8 s mid-song", woke_in_song, woke_in_song);
  EXPECT_EQ(checks_.back().song, stalled_in) << "the song ended during the stall";

  // Bo's copies come 5 s late; Ada chooses a mood while the song has 2 s to go, so Bo's old song
  // runs out during the fetch. Bo's screen says it is fetching, the session stays on the mood's
  // song, and 3 s after Bo's copy came everyone is at the session's place.
  bo_knows_its_own_copies();
  backend().catalog().serve_copies_late(bo_.user_id, std::chrono::milliseconds(kLateCopyMs));
  serve_until_song_at(kSongMs - 2000);
  act(ada(), "tap Mood");
  const std::string calm_song = song_of(playback());
  const std::int64_t tense = press(ada(), "Tense");
  const std::string tense_song = moved_from(calm_song);
  const Value told = look_until(
      bo(), [&](const Value& l) { return shows(l, kFetching) || load_of(l, tense_song, tense) >= 0; },
      "the fetch told of");
  EXPECT_TRUE(shows(told, kFetching)) << "bo is not told that its copy is on the way";
  const std::int64_t came = loaded(bo(), tense_song, tense);
  EXPECT_GE(came - tense, kLateCopyMs) << "bo's copy was not late: it came from "
                                       << address_of(ask(bo(), "look"), tense_song, tense);
  check_after("bo's copy served 5 s late", tense, came);
  EXPECT_EQ(checks_.back().song, tense_song) << "the session left the song Bo's copy was late for";

  judge();
}

// Ada chooses a mood; Bo, whose copy is still on the way, pauses: the session pauses where the
// table is, not where Bo is in the song it still plays. Bo's copy comes while paused and stays
// silent; Bo plays, and everyone goes on from where the table paused.
TEST_F(SamePlaceTest, APauseByAMemberWhoseCopyIsLateKeepsTheTableWhereItIs) {
  seat_everyone();
  ASSERT_FALSE(HasFatalFailure());
  bo_knows_its_own_copies();
  backend().catalog().serve_copies_late(bo_.user_id, std::chrono::milliseconds(kLateCopyMs));

  act(ada(), "tap Mood");
  const std::string song = song_of(playback());
  const std::int64_t fighting = press(ada(), "Fighting");
  const std::string fighting_song = moved_from(song);
  // Bo knows of the change (a press that crosses it is another matter).
  look_for_text(bo(), kFetching);
  serve_until(fighting + 1500);
  const std::int64_t looked = now();
  const std::int64_t table_place = anchored(playback());
  const std::int64_t pause = press(bo(), "pause");
  const Value paused_at = once(paused, "paused");
  const std::int64_t paused_place = paused_at.get("session-playback/anchor-position-ms"_kw).as_int();
  EXPECT_LE(std::abs(paused_place - (table_place + pause - looked)), kInPlaceMs)
      << "bo paused at " << paused_place << " ms, where the table was at " << table_place << " ms";
  const std::int64_t came_paused = loaded(bo(), fighting_song, fighting);
  EXPECT_GT(came_paused, pause) << "bo's copy came before bo paused, from "
                                << address_of(ask(bo(), "look"), fighting_song, fighting);
  // (The pause reaches the others within a change's reach, and its fade is heard to its end.)
  const std::int64_t quiet_from = std::max(came_paused, pause + reach() + kFadeMs) + 500;
  serve_until(quiet_from + 1500);
  for (std::size_t i = 0; i < 3; ++i) quiets_.push_back({"paused while bo's copy came", i, quiet_from, now()});
  const std::int64_t resumed = press(bo(), "play_arrow");
  const Value after_play = once([](const Value& p) { return !paused(p); }, "played");
  EXPECT_LE(std::abs(after_play.get("session-playback/anchor-position-ms"_kw).as_int() - paused_place), kInPlaceMs)
      << "the session jumped on playing: " << to_edn(after_play.get("session-playback/anchor-position-ms"_kw));
  check_after("bo (copy late) paused, then played", resumed, resumed);
  EXPECT_EQ(checks_.back().song, fighting_song) << "the session left the song Bo's copy was late for";

  judge();
}

// Cy's sound server dies mid-song, and again mid-hand-off: Cy's music comes back at the session's
// place.
TEST_F(SamePlaceTest, AfterItsSoundServerComesBackAMemberHearsTheSessionsSongWhereTheSessionIs) {
  seat_everyone();
  ASSERT_FALSE(HasFatalFailure());
  Ear& cy_ear = *ears_[2];
  const auto outage = [&] {
    cy_ear.daemon.kill();
    stop_recording(cy_ear);
    serve_until(now() + 2000);
    ASSERT_TRUE(cy_ear.daemon.restart()) << cy_ear.daemon.error();
    start_recording(cy_ear);
  };

  const std::string song = song_of(playback());
  const std::int64_t first = press(bo(), "skip_next");
  const std::string next_song = moved_from(song);
  loaded(cy(), next_song, first);
  serve_until(first + 3000);
  const std::int64_t killed = now();
  outage();
  ASSERT_FALSE(HasFatalFailure());
  check_after("cy's sound server killed mid-song", killed, now());

  const std::int64_t next = press(bo(), "skip_next");
  const std::int64_t handing = loaded(cy(), moved_from(next_song), next);
  serve_until(handing + kHandoffFadeMs / 2);
  outage();
  ASSERT_FALSE(HasFatalFailure());
  check_after("cy's sound server killed mid-hand-off", next, now());

  judge();
}

}  // namespace same_place_test
}  // namespace zorva::app
