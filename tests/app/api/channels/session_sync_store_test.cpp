// Spans session_sync.cpp and app/sync/sync_queue.cpp.
// The session stream into the store, against the development backend's hosted sessions over
// loopback in fake time: placements and the placement wait, session syncs with their asset
// hydration, join requests and live lines, pushes reordered, repeated, delayed and held back, and
// a backend that is killed and restarted.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_live_transcripts.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "core/log.h"
#include "session_sync_store_fixture.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::channels::session_sync {
namespace session_sync_store_test {

using devbackend::DevBackend;
using devbackend::Push;
using devbackend::RecordedRequest;
using devbackend::SessionServer;
using std::chrono::milliseconds;
namespace connection = app::state::connection;
namespace reconcile = app::sync::reconcile;

// Drives hosted sessions on the development backend and checks what reaches the store, the session
// sync observer and the registered handlers. Each test signs in, hosts or changes a session, and
// pumps the loop until the store shows the expected version. Time moves when a test advances it,
// so waits and retries can be checked to the millisecond. Versions are the measure throughout:
// each change to a session raises its version by one, and the store must reach the newest without
// going back.
const std::string kStreamPath(DevBackend::kSessionStreamPath);

TEST_F(SessionSyncStoreTest, ThePlacementAfterTheAcknowledgementPlacesTheUser) {
  sign_in(user_);
  const std::string session = sessions().host_session(user_);
  // Started before the connection exists, so the wait is already open when the placement arrives
  // and has to be completed by it.
  async::Future<bool> placed_within = wait_for_placement(15000);
  connect_authenticated();
  EXPECT_EQ(await(placed_within), true);
  EXPECT_EQ(ui("ui/current-session-id"), Value(session));
  EXPECT_EQ(ui("ui/session-stage"), "active"_kw);
  EXPECT_EQ(stored_version(session), Value(sessions().version(session)));
  EXPECT_EQ(await<bool>(wait_for_placement(15000)), true) << "true at once with a current session";
}

TEST_F(SessionSyncStoreTest, WithHomeSessionsAFreshAccountIsPlacedInItsOwn) {
  sign_in(user_);
  // Set before connecting, because the account is placed as part of connecting. No session is
  // hosted here, so the placement can come from this setting alone.
  sessions().set_home_sessions(true);
  connect_authenticated();
  EXPECT_EQ(await<bool>(wait_for_placement(15000)), true);
  const std::string home = sessions().placement_of(user_.user_id);
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(ui("ui/current-session-id"), Value(home));
  EXPECT_EQ(stored(home, "[:session/name :session/code]"),
            Value::map({{"session/name"_kw, "Home"}, {"session/code"_kw, sessions().code(home)}}));
  EXPECT_EQ(sessions().session_of_code(sessions().code(home)), home);
}

TEST_F(SessionSyncStoreTest, WithoutAPlacementTheWaitEndsFalseAfterFifteenSeconds) {
  sign_in(user_);
  connect_authenticated();
  // Lets everything the connection brought be applied first, so the wait below starts with no
  // placement on its way.
  settle_inbox();
  async::Future<bool> waited = wait_for_placement(15000);
  // The wait of 15000 ms is tested on both sides of its limit: still open at 14999, ended with
  // false one millisecond later.
  loop().advance(milliseconds(14999));
  settle();
  EXPECT_FALSE(waited.is_ready());
  loop().advance(milliseconds(1));
  EXPECT_EQ(await(waited), false);

  // A placement message without a snapshot is refused and logged; the wait stays open.
  log::Capture capture;
  async::Future<bool> again = wait_for_placement(15000);
  backend().streams(kStreamPath)[0]->send_edn(
      Value::map({{"message-type"_kw, "session-placed"_kw}, {"session-id"_kw, "s-x"}}));
  pump_until([&] { return !capture.lines_starting("[SESSION] placement").empty(); });
  // Comparing the whole list also checks that the refusal is logged once.
  EXPECT_EQ(capture.lines_starting("[SESSION] placement could not be applied"),
            std::vector<std::string>{"[SESSION] placement could not be applied {:error \"\", :session-id \"s-x\"}"});
  EXPECT_FALSE(again.is_ready());

  // Once placed, later waits answer at once; after a disconnect without a session they wait again.
  const std::string session = sessions().host_session(user_);
  // Hosting a session now places the user over the stream that is already open, and the wait the
  // refused message left open ends with true.
  pump_until([&] { return again.is_ready(); });
  EXPECT_TRUE(again.get());
  disconnect_session_stream();
  // The current session id is retracted by hand because a wait answers true at once while the
  // store has one. Without this the wait below would not test the disconnected state.
  connection::app_transact(
      Value::vector({Value::vector({"db/retract"_kw, app::state::db::ui_ref(), "ui/current-session-id"_kw})}));
  async::Future<bool> after = wait_for_placement(15000);
  settle();
  EXPECT_FALSE(after.is_ready()) << session;
  loop().advance(milliseconds(15000));
  EXPECT_EQ(await(after), false);
}

TEST_F(SessionSyncStoreTest, ASnapshotFetchesEachMissingPlaybackAssetOnceBeforeTheReconcile) {
  sign_in(user_);
  const std::string session = sessions().host_session(user_);
  std::vector<std::string> order;
  // The observer notes how many fetches were made and which version was stored at the moment it is
  // called, which is how the order of the steps is proved below.
  session_sync_observer_slot().install([&](std::int64_t received_at_ms, Value metadata) {
    order.push_back("observed " + to_edn(metadata.get("event"_kw)) + " fetches " +
                    std::to_string(asset_requests().size()) + " version " + to_edn(stored_version(session)));
    // Holds exactly because the clock is fake and does not move between the arrival and this call.
    EXPECT_EQ(received_at_ms, auth::session::now_ms());
    return async::Future<Value>::ready(Value());
  });
  connect_authenticated();
  settle_inbox();
  sessions().add_asset(Value::map({{"asset/id"_kw, "song-1"}, {"asset/url"_kw, "https://storage/song-1.ogg"}}));
  // Names the same asset twice, once as a map with its id and once as the bare id. Both forms must
  // resolve to "song-1" and lead to one request with one id.
  const std::int64_t v = sessions().change(
      session,
      [](Value w) {
        return w.assoc("session-playback/current-song-asset"_kw, Value::map({{"asset/id"_kw, "song-1"}}))
            .assoc("session-playback/current-ambience-asset"_kw, "song-1");
      },
      Value::map({{"event"_kw, "playback-changed"_kw}}));
  pump_until([&] { return stored_version(session) == Value(v); });
  ASSERT_EQ(asset_requests().size(), 1u);
  EXPECT_EQ(asset_requests()[0].parsed_body, edn::read("{:asset-ids [\"song-1\"]}"));
  EXPECT_EQ(stored_song(session), Value("song-1"));
  // Zero fetches and version v - 1 show that the observer ran before both the asset request and
  // the store update. The single entry also shows that the placement on connecting did not go to
  // the observer.
  EXPECT_EQ(order, std::vector<std::string>{"observed :playback-changed fetches 0 version " + std::to_string(v - 1)});

  // All assets stored: nothing is fetched.
  sessions().add_transcript(session, user_, "again");
  // The new snapshot still names song-1, so reaching v + 1 without a second request shows that
  // stored assets are recognised.
  pump_until([&] { return stored_version(session) == Value(v + 1); });
  EXPECT_EQ(asset_requests().size(), 1u);
}

TEST_F(SessionSyncStoreTest, ARecoveryStateWithoutASnapshotGoesToTheObserverAlone) {
  sign_in(user_);
  const std::string session = sessions().host_session(user_);
  std::vector<Value> observed;
  session_sync_observer_slot().install([&](std::int64_t, Value metadata) {
    observed.push_back(metadata);
    return async::Future<Value>::ready(Value("observer result"));
  });
  connect_authenticated();
  settle_inbox();
  // Has metadata but no snapshot, so there is nothing to reconcile and the result can come from
  // the observer alone.
  const Value message = Value::map({{"stage"_kw, "session-sync"_kw},
                                    {"session-id"_kw, session},
                                    {"sync-metadata"_kw, Value::map({{"asr-recovery-state"_kw, "recovering"_kw}})}});
  EXPECT_EQ(await<Value>(apply_session_sync(0, message)), Value("observer result"));
  // With neither a recovery state nor a snapshot the message has no effect and yields nil.
  EXPECT_EQ(await<Value>(apply_session_sync(0, message.assoc("sync-metadata"_kw, Value::map()))), Value());
  // Another session's snapshot is dropped before the observer and the reconcile.
  EXPECT_EQ(await<Value>(apply_session_sync(
                0, message.assoc("session-id"_kw, "other").assoc("session-snapshot"_kw, sessions().snapshot(session)))),
            Value());
  // Three messages were applied, and only the first may reach the observer.
  EXPECT_EQ(observed.size(), 1u);
}

TEST_F(SessionSyncStoreTest, JoinRequestsAndLiveLinesArriveOverTheStream) {
  sign_in(user_);
  devbackend::Account guest{"bo@zorva.test", "pw", "user-bo", false};
  backend().add_account(guest);
  const std::string session = sessions().host_session(user_);
  connect_authenticated();
  pump_until([&] { return ui("ui/current-session-id") == Value(session); });

  const std::string request_id = sessions().request_join(guest, session);
  pump_until([&] { return ui("ui/join-requests").count() == 1; });
  EXPECT_EQ(ui("ui/join-requests").nth(0).get("join-request/id"_kw), Value(request_id));
  sessions().answer_join_request(request_id, "approved"_kw);
  // Once the last request is answered the attribute is gone, so it reads as nil and not as an
  // empty list.
  pump_until([&] { return ui("ui/join-requests").is_nil(); });

  sessions().push_transcript_mini_sync(
      session,
      Value::map(
          {{"speaker-user-id"_kw, guest.user_id}, {"segment-id"_kw, 4}, {"text"_kw, " hello "}, {"final?"_kw, true}}));
  // The line is keyed by speaker and segment, here "user-bo" and 4 as "user-bo:4", and its text is
  // stored without the surrounding spaces.
  pump_until([] { return !app::state::queries::remote_live_transcripts().get("lines"_kw).empty(); });
  EXPECT_EQ(app::state::queries::remote_live_transcripts().get("lines"_kw).get("user-bo:4").get("text"_kw),
            Value("hello"));

  // The list change is addressed to the user and the closing to the session, and each must reach
  // its own handler.
  int lists = 0, closes = 0;
  set_session_list_changed_handler([&] {
    ++lists;
    return async::Future<void>::ready();
  });
  set_session_inactivity_closed_handler([&](Value) {
    ++closes;
    return async::Future<void>::ready();
  });
  sessions().push_session_list_changed(user_.user_id);
  sessions().push_inactivity_closed(session);
  pump_until([&] { return lists == 1 && closes == 1; });
}

TEST_F(SessionSyncStoreTest, ReorderedRepeatedAndHeldBackPushesEndAtTheNewestVersion) {
  const unsigned seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed());
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Hold-backs, order, repeats and delays all draw from this generator, so the traced seed is what
  // it takes to replay a failing run.
  std::mt19937 rng(seed);
  sign_in(user_);
  const std::string session = sessions().host_session(user_);
  connect_authenticated();
  pump_until([&] { return ui("ui/current-session-id") == Value(session); });

  std::vector<Push> held;
  // From here on pushes are collected instead of sent, until the interceptor is removed below.
  // Changes still raise the session's version on the backend.
  sessions().intercept_pushes([&](Push p) { held.push_back(std::move(p)); });
  for (int i = 0; i < 3; ++i) {
    const std::string id = "song-" + std::to_string(i);
    sessions().add_asset(Value::map({{"asset/id"_kw, id}}));
    if (i == 1 || rng() % 2 == 0) sessions().hold_back_asset(id);
  }
  const int changes = 7;  // the newest plays song-1, which is always held back
  // Changes 3 and 6 add transcript lines, 1, 4 and 7 play song-1, and 2 and 5 play song-2. song-0
  // is not played until the final change after the loop.
  for (int i = 1; i <= changes; ++i) {
    if (i % 3 == 0) {
      sessions().add_transcript(session, user_, "line " + std::to_string(i));
    } else {
      sessions().set_playback_assets(session, "song-" + std::to_string(i % 3), "", "");
    }
  }
  const std::int64_t newest = sessions().version(session);
  // Deliver in a shuffled order, some twice, some after a delay of kit time.
  std::shuffle(held.begin(), held.end(), rng);
  std::vector<Push> deliveries;
  for (const Push& p : held) {
    // A repeat directly follows its original, so the same version arrives twice in a row.
    deliveries.push_back(p);
    if (rng() % 3 == 0) deliveries.push_back(p);
  }
  std::int64_t shown = 0;
  bool deferred = false;
  std::size_t observed = 0, delivered = 0;
  session_sync_observer_slot().install([&](std::int64_t, Value) {
    ++observed;
    return async::Future<Value>::ready(Value());
  });
  // Pushes go one at a time, each taken in fully before the next. The observer is called for old
  // and repeated versions too, so its count tells when a delivery has arrived.
  for (const Push& p : deliveries) {
    if (rng() % 4 == 0) loop().advance(milliseconds(static_cast<int>(rng() % 500)));
    ASSERT_TRUE(p.deliver());
    ++delivered;
    pump_until([&] { return observed == delivered; });
    settle_inbox();
    // Kept as a running flag, since a snapshot that was waiting at one step may no longer be
    // waiting at the end.
    deferred = deferred || !reconcile::pending_session_sync().is_nil();
    const Value name_version = stored_version(session);
    if (name_version.is_int()) {
      // An equal version is allowed, as repeats and outdated pushes leave the store where it was.
      // Before anything is stored the version is not an integer and is skipped.
      ASSERT_GE(name_version.as_int(), shown) << "never older";
      shown = name_version.as_int();
    }
  }
  EXPECT_TRUE(deferred) << "a held-back song defers some snapshot";
  sessions().release_assets();
  sessions().intercept_pushes(nullptr);
  // A held-back asset counts as not fetched: once its wait has passed it is asked for again.
  sessions().set_playback_assets(session, "song-0", "song-1", "song-2");
  // The wait doubles with each failure up to this interval, so advancing by it is enough however
  // often song-1 has failed so far.
  advance_live(kCurrentAssetsMaxRetryInterval);
  pump_until([&] { return stored_version(session) == Value(newest + 1); });
  EXPECT_EQ(stored_song(session), Value("song-0"));
  // Seven changes give 7 / 3 = 2 transcript lines. Both must be present, and once each, although
  // their pushes were shuffled and partly repeated.
  EXPECT_EQ(stored_transcripts(session), static_cast<std::size_t>(changes / 3));
  EXPECT_TRUE(reconcile::pending_session_sync().is_nil());
}

TEST_F(SessionSyncStoreTest, AKilledBackendIsRejoinedAndTheStoreCatchesUp) {
  sign_in(user_);
  const std::string session = sessions().host_session(user_);
  connect_authenticated();
  pump_until([&] { return stored_version(session) == Value(sessions().version(session)); });
  const std::size_t sockets_before = backend().requests_to(kStreamPath).size();

  backend().stop();
  // The client must have noticed the loss and set its reconnect timer before time moves on, or the
  // advance below would not trigger an attempt.
  pump_until([] { return !cells().session_stream && cells().reconnect_scheduled; });
  // Changes while the backend is down.
  sessions().add_transcript(session, user_, "while down");
  sessions().add_transcript(session, user_, "still down");
  // Reconnects are tried every second and refused.
  loop().advance(milliseconds(1000));
  pump_until([] { return !cells().session_stream && cells().reconnect_scheduled; });
  loop().advance(milliseconds(1000));
  pump_until([] { return !cells().session_stream && cells().reconnect_scheduled; });
  // Refused attempts do not reach the backend, so its count of stream requests stays the same.
  EXPECT_EQ(backend().requests_to(kStreamPath).size(), sockets_before);

  backend().restart();
  loop().advance(milliseconds(1000));
  pump_until([] { return is_session_stream_authenticated(); });
  // The two lines were added with no stream to push them over, so the store can get them only from
  // what the backend sends after the rejoin.
  pump_until([&] { return stored_version(session) == Value(sessions().version(session)); });
  EXPECT_EQ(stored_transcripts(session), 2u);
  // One more request than before the stop: the first attempt after the restart succeeds and no
  // further one follows.
  EXPECT_EQ(backend().requests_to(kStreamPath).size(), sockets_before + 1);
}

}  // namespace session_sync_store_test
}  // namespace zorva::api::channels::session_sync
