// The sign-in flow end to end against the development backend, with the identity service's REST
// path, the credential store in memory and the frame scheduler driven by the test: a sign-in from
// the form, a restore at launch, sign-out, each failure of the flow with its clean-up, and the
// catalog sources a sign-in uses. Identity failures that the REST path never produces come from a
// fake identity facade.
#include "app/action/sign_in_flow.h"

#include <gtest/gtest.h>

#include "sign_in_flow_fixture.h"

namespace zorva::app::auth {
namespace sign_in_flow_test {

// Runs sign-ins, restores and sign-outs through the flow and checks what the UI state, the store,
// the kept credentials and the backend's request log show afterwards. A test whose sign-in must
// succeed hosts a session first, so that the stream has somewhere to place the user; it then
// awaits the returned future or pumps the loop until a state appears. Failures are staged with
// prepared replies, a replaced identity facade or a replaced asset loader. The asset phase waits
// for a frame, so tests that look for assets call frame_drawn() first. The last test checks the
// error builders and the credential check directly.
TEST_F(SignInFlowTest, FromTheFormTheUserLandsInTheSessionListening) {
  const std::string home = host_home();
  // One call covers both fields: the extra space makes the password a wrong one, so the attempt
  // fails, while the request log still shows which e-mail was sent.
  async::Future<Value> signing_in = authenticate(Value("  ada@zorva.test "), Value(" lovelace"));
  // Checked before anything is awaited, so the loading action has to be set in the part of the
  // call that runs at once.
  EXPECT_EQ(ui("ui/loading-action"), "auth-sign-in"_kw);
  EXPECT_EQ(await(signing_in).get("ok?"_kw), Value(false)) << "the password is passed untrimmed";
  EXPECT_EQ(backend().requests_to("/v1/accounts:signInWithPassword").back().parsed_body.get("email"),
            Value("ada@zorva.test"))
      << "the e-mail is trimmed";

  // The request counts below then cover the successful attempt alone.
  backend().clear_requests();
  const Value result = await<Value>(authenticate(Value("ada@zorva.test"), Value("lovelace")));
  EXPECT_EQ(result, Value::map({{"ok?"_kw, true}}));
  EXPECT_EQ(ui("ui/authenticated?"), Value(true));
  EXPECT_EQ(ui("ui/listening?"), Value(true));
  EXPECT_EQ(ui("ui/current-session-id"), Value(home));
  EXPECT_EQ(ui("ui/current-user-id"), Value(user_.user_id));
  EXPECT_EQ(ui("ui/loading-action"), Value());
  EXPECT_EQ(shown_error(), Value());
  EXPECT_TRUE(stage_log_.empty()) << "a sign-in from the form writes no loading stage";
  EXPECT_TRUE(stream_open());
  EXPECT_EQ(requests("/v1/assets/catalog/manifest"), 0u) << "the packaged catalog served the sign-in";
  EXPECT_TRUE(stored("scene/id").contains(Value("preset-city-market")));
}

// Follows one account from launch to sign-out. Only the refresh token is there at the start, so
// everything the UI shows as signed in has to come from the restore.
TEST_F(SignInFlowTest, ARestoreAtLaunchShowsEveryStageThenSignOutLeavesNothingOfTheAccount) {
  host_home();
  remembered_sign_in();
  start();
  start();  // a second start starts nothing
  pump_until([] { return ui("ui/authenticated?") == Value(true); });
  // The watch in the fixture logs each new stage, so comparing the whole list catches a missing,
  // extra or misplaced one. The nil at the end is the stage being cleared.
  EXPECT_EQ(stage_log_, (std::vector<Value>{"checking-account"_kw, "opening-account"_kw, "restoring-settings"_kw,
                                            "loading-library"_kw, "joining-session"_kw, Value()}));
  EXPECT_EQ(requests("/v1/token"), 1u) << "one restore";
  EXPECT_EQ(ui("ui/listening?"), Value(true));

  // The background work after publishing: the packaged assets after a frame, then the revalidation.
  frame_drawn();
  // A request is logged before its reply has been applied, so the account's scene and the cache
  // entry get waits of their own.
  pump_until([&] { return requests("/v1/user-assets/catalog") == 1; });
  pump_until([] { return stored("scene/id").contains(Value("ada-heist")); });
  pump_until([&] { return cached(Value(user_.user_id)).is_map(); });
  EXPECT_TRUE(stored("asset/id").contains(Value("song-hearthside-waltz")));

  // The options carry no message, which is why no error text is expected further down.
  await<Value>(force_sign_out(Value::map()));
  pump_until([&] { return !stream_open(); });
  EXPECT_EQ(ui("ui/authenticated?"), Value(false));
  EXPECT_EQ(ui("ui/current-user-id"), Value());
  EXPECT_EQ(ui("ui/current-session-id"), Value());
  EXPECT_EQ(ui("ui/music-volume"), Value(75.0));
  EXPECT_EQ(shown_error(), Value()) << "a sign-out the user asked for shows nothing";
  EXPECT_FALSE(stored("scene/id").contains(Value("ada-heist"))) << "the account's own scenes are retracted";
  // Both the auth session in memory and the stored refresh token must go; a token left behind
  // would let the next launch restore the account.
  EXPECT_EQ(session::auth_session().get("id-token"_kw), Value());
  EXPECT_EQ(stored_refresh_token(), std::nullopt);
  EXPECT_EQ(playback_.count("teardown"), 1);
  // The list is compared in order: listening for control stops before listening itself.
  EXPECT_EQ(listening_->calls, (std::vector<std::string>{"stop-listening-for-control", "stop-listening"}));
  EXPECT_TRUE(cached(Value(user_.user_id)).is_map()) << "the catalog cache outlives the sign-out";
}

// The account's own scene that the session plays was once shown by its id on the Scene pill, and
// marked nowhere on the Scene tab, after a sign-out and a sign-in in the same run: the session came
// before the account's scenes, and nothing looked again when they arrived. Both follow the
// scenes now, at every sign-in.
TEST_F(SignInFlowTest, TheSessionsOwnSceneIsNamedAndSelectedAtEverySignIn) {
  const std::string home = host_home();
  // The session names the scene before anyone signs in, so the placement refers to a scene whose
  // name the store has yet to receive.
  backend().sessions().change(home,
                              [](Value w) { return std::move(w).assoc("session-context/scene"_kw, "ada-heist"); });
  // What the Scene pill watches.
  const Ref<state::Cell> pill = state::queries::subscribe_to_session_scene();
  // The second round is the telling one. The sign-out has retracted the account's scenes, and the
  // same subscription has to find the name again when they return.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true));
    frame_drawn();
    pump_until([] { return stored("scene/id").contains(Value("ada-heist")); });
    // The scene is in the store by now; settling lets whatever follows the store catch up before
    // the name is read.
    settle();
    EXPECT_EQ(pill->value(), Value("Heist"));
    EXPECT_EQ(state::queries::db_selected_scene_name(state::connection::db(), Value("No Scene")), Value("Heist"));
    await<Value>(force_sign_out(Value::map()));
    // The next round must not begin while the stream of this one is still open.
    pump_until([&] { return !stream_open(); });
  }
}

// Two sign-outs overlap here. The first is kept running, and the second has to answer at once
// without disturbing it.
TEST_F(SignInFlowTest, AForcedSignOutShowsItsReasonAndASecondOneIsNotRun) {
  host_home();
  ASSERT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true));
  // With the playback teardown held, the first sign-out cannot finish until the release below,
  // which leaves room for the second call.
  playback_.held.insert("teardown");
  async::Future<Value> forced = force_sign_out(Value::map({{"message"_kw, "This account signed in elsewhere."}}));
  // The second call reports success because a sign-out is under way. It brings no message, and the
  // first one's text must still be shown at the end.
  EXPECT_EQ(await<Value>(force_sign_out(Value::map())),
            Value::map({{"already-in-progress?"_kw, true}, {"success"_kw, true}}));
  playback_.release("teardown");
  EXPECT_EQ(await(forced), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(shown_error(), Value("This account signed in elsewhere."));
  EXPECT_EQ(ui("ui/authenticated?"), Value(false));
}

// start() installs the forced sign-out: a replacement announced on the session stream signs the
// user out and shows the stream's text.
TEST_F(SignInFlowTest, AReplacementOnTheStreamSignsOutThroughTheInstalledHandler) {
  host_home();
  start();
  pump_until([] { return ui("ui/loading-action") == Value(); });
  EXPECT_EQ(ui("ui/authenticated?"), Value(false)) << "nobody was remembered";
  ASSERT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true));
  // The announcement carries only its type, so the sentence shown to the user is supplied on the
  // client's side.
  for (const auto& s : backend().streams(kStream))
    if (s->is_open()) s->send_edn(Value::map({{"message-type"_kw, "auth-session-replaced"_kw}}));
  pump_until([] { return ui("ui/authenticated?") == Value(false); });
  // The signed-out state and the error text are waited for one after the other, so the test does
  // not depend on both appearing in the same step.
  pump_until([] { return shown_error().truthy(); });
  EXPECT_EQ(shown_error(), Value("This account signed in elsewhere."));
  EXPECT_EQ(playback_.count("teardown"), 1);
}

// The rows the REST path cannot produce, through a fake identity facade; and the REST path's own
// refusal. Each ends signed out with its error and nothing of the attempt kept.
TEST_F(SignInFlowTest, IdentityFailuresEndSignedOutWithTheirError) {
  // One outcome of the identity call and the text the user should then see. A row either returns a
  // summary that cannot be used or throws.
  struct Row {
    const char* name;
    std::function<Value()> answer;  // returns the summary or throws
    const char* message;
  };
  // Shown when no known code explains the failure: an empty answer, an error without a code, or a
  // summary that lacks a field the flow needs.
  const char* kGeneric = "Sign-in failed. Please try again.";
  const std::vector<Row> rows = {
      {"no user", [] { return Value(); }, kGeneric},
      {"user not found", []() -> Value { throw IdentityError("user-not-found", "There is no such user."); },
       "We could not sign you in. Please check your credentials and try again."},
      {"too many requests", []() -> Value { throw IdentityError("too-many-requests", "Slow down."); },
       "Too many sign-in attempts. Please wait and try again."},
      {"network", []() -> Value { throw IdentityError("network-request-failed", "Offline."); },
       "We could not reach the sign-in service. Check your connection and try again."},
      {"time-out without a code", []() -> Value { throw Error("The request timed out."); }, kGeneric},
      {"summary without a user id",
       [] {
         return Value::map({{"email"_kw, "ada@zorva.test"}, {"id-token"_kw, "t"}});
       },
       kGeneric},
      {"summary without an e-mail",
       [] {
         return Value::map({{"user-id"_kw, "user-ada"}, {"id-token"_kw, "t"}});
       },
       kGeneric},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts from the present facade and replaces the e-mail sign-in alone, so the other identity
    // calls keep their behaviour.
    IdentityFacade fake = identity_layer();
    // A coroutine lambda reads its captures from the closure object, so the closure and the row it
    // refers to must live until the await below is done.
    fake.sign_in_with_email_password = [&r](Value, Value) -> async::Task<Value> { co_return r.answer(); };
    identity_facade_slot().install(fake);
    // An earlier user is put in place so that the clean-up has something to remove. Without it
    // expect_cleaned_up() would pass for a flow that clears nothing.
    session::set_auth_session(Value::map({{"user-id"_kw, "earlier"}, {"id-token"_kw, "t"}}));
    CatalogTest::set_current_user(Value("earlier"));

    EXPECT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))), Value::map({{"ok?"_kw, false}}));
    EXPECT_EQ(shown_error(), Value(r.message));
    expect_cleaned_up();
  }

  // From here the REST path answers again. A wrong password there gives the same text as the "user
  // not found" row, so the user is not told which of the two was wrong.
  identity_facade_slot().reset();
  EXPECT_EQ(await<Value>(authenticate(Value(user_.email), Value("wrong"))), Value::map({{"ok?"_kw, false}}));
  EXPECT_EQ(shown_error(), Value("We could not sign you in. Please check your credentials and try again."))
      << "the REST path fails as the client library does";
  expect_cleaned_up();
}

// The identity service's own reply with one field of the wrong type: the sign-in fails as for an
// unreadable reply, stores nothing and never tries a token refresh or the backend's auth session
// with what it got.
TEST_F(SignInFlowTest, ASignInReplyWithAFieldOfTheWrongTypeFailsAndNothingOfItIsUsed) {
  // Needed by the sign-in at the end; the rounds with a wrong field must fail before any stream is
  // opened.
  host_home();
  // What the service answers, with a real token for the account.
  const Value real = Value::map({{"kind", "identitytoolkit#VerifyPasswordResponse"},
                                 {"localId", user_.user_id},
                                 {"email", user_.email},
                                 {"idToken", backend().mint_id_token(user_, session::now_ms() / 1000 + 3600)},
                                 {"refreshToken", "refresh-of-ada"},
                                 {"expiresIn", "3600"}});
  // Each row spoils one field and keeps its content plausible: a number for an id, the real token
  // wrapped in a map, the real e-mail wrapped in a vector. A check for mere presence would let
  // them all through.
  const std::vector<std::pair<const char*, Value>> tampered = {
      {"localId", Value(std::int64_t{42})},
      {"idToken", Value::map({{"token", real.get("idToken")}})},
      {"refreshToken", Value(std::int64_t{7})},
      {"email", Value::vector({real.get("email")})},
  };
  for (const auto& [field, wrong] : tampered) {
    SCOPED_TRACE(field);
    backend().clear_requests();
    // assoc gives a new value and leaves the original reply as it was, so each round has exactly
    // one wrong field.
    backend().set_reply("/v1/accounts:signInWithPassword", Reply::json(real.assoc(Value(field), wrong)));
    EXPECT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))), Value::map({{"ok?"_kw, false}}));
    EXPECT_EQ(shown_error(), Value("Sign-in failed. Please try again."));
    expect_cleaned_up();
    // The three other fields, the refresh token among them in most rounds, are well formed, yet
    // none of them may be kept.
    EXPECT_EQ(stored_refresh_token(), std::nullopt);
    EXPECT_EQ(requests("/v1/token"), 0u) << "no refresh with what the reply gave";
    EXPECT_EQ(requests("/v1/auth/session"), 0u);
    EXPECT_FALSE(stream_open());
    backend().clear_replies();
  }
  // With the prepared replies cleared the same account signs in, so the failed rounds have left
  // nothing that blocks it.
  EXPECT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true));
}

// The session's missing playback assets come from a reply that trickles and never ends: the
// snapshot is applied without them once their wait is over, the sign-in completes, and the
// packaged catalog's assets serve.
TEST_F(SignInFlowTest, AStalledAssetReplyDoesNotHoldTheSignInPastItsWait) {
  const std::string home = host_home();
  // The session refers to three assets that the client does not hold yet, which makes it ask for
  // them by id while it applies the snapshot.
  backend().sessions().set_playback_assets(home, "song-market-day", "ambience-city-street", "image-city");
  backend().set_reply("/v1/assets/by-ids",
                      Reply::raw("{:success true :assets [" + std::string(4096, ' ') + "]}").stalled_after(1));
  async::Future<Value> signing_in = authenticate(Value(user_.email), Value(user_.password));
  pump_until([&] { return requests("/v1/assets/by-ids") == 1; });
  // Shows that the sign-in really is waiting for the assets. If it were ready already, advancing
  // the clock would prove nothing.
  settle();
  EXPECT_FALSE(signing_in.is_ready());
  // The test moves the loop's clock forward by the full wait, so the time-out is reached without
  // waiting in real time.
  loop().advance(session_sync::kCurrentAssetsWait);
  EXPECT_EQ(await(signing_in), Value::map({{"ok?"_kw, true}}));
  EXPECT_EQ(ui("ui/authenticated?"), Value(true));
  EXPECT_EQ(shown_error(), Value());
  EXPECT_TRUE(session::auth_session().get("user-id"_kw).is_string());
  // The assets that the stalled reply did not bring come from the packaged catalog, and that phase
  // begins with a drawn frame.
  frame_drawn();
  pump_until([] { return !stored("asset/id").empty(); });
}

// A refusal at this point comes before the flow touches any state. A failure of the identity
// service, by contrast, clears the earlier session as well.
TEST_F(SignInFlowTest, CredentialsThatFailTheCheckNeverReachTheIdentityService) {
  int calls = 0;
  IdentityFacade fake = identity_layer();
  // Counts the calls; returning nil would make the sign-in fail anyway, so the count is what tells
  // a local refusal from a remote one.
  fake.sign_in_with_email_password = [&calls](Value, Value) -> async::Task<Value> {
    ++calls;
    co_return Value();
  };
  identity_facade_slot().install(fake);
  session::set_auth_session(Value::map({{"user-id"_kw, "earlier"}, {"id-token"_kw, "t"}}));
  // The pairs are a password of blanks only, an address without an @, a missing e-mail and a
  // missing password.
  for (const auto& [email, password] : std::vector<std::pair<Value, Value>>{{Value("ada@zorva.test"), Value("   ")},
                                                                            {Value("ada.zorva.test"), Value("pw")},
                                                                            {Value(), Value("pw")},
                                                                            {Value("ada@zorva.test"), Value()}}) {
    EXPECT_EQ(await<Value>(authenticate(email, password)), Value::map({{"ok?"_kw, false}}));
    EXPECT_EQ(shown_error(), invalid_credentials_error().get("message"_kw));
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(session::auth_session().get("user-id"_kw), Value("earlier")) << "nothing is cleared";
}

// Both rows fail after the identity service has accepted the user, so the flow has to take back a
// sign-in that had already begun.
TEST_F(SignInFlowTest, BootstrapFailuresUndoWhatTheyMustAndShowTheirError) {
  // arrange() sets up the fault just before the attempt, and message is the text that belongs to
  // the step that fails.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"no backend auth session",
       [&] {
         backend().set_reply(
             "/v1/auth/session",
             Reply::edn(edn::read("{:success false :error {:code :unavailable :message \"down\"}}"), 503));
       },
       "Sign-in succeeded but application authentication setup failed. Please try again."},
      {"no catalog anywhere",
       [&] {
         // Every source has to fail for this row: the packaged files throw and both network
         // catalogs answer 500. With one of them left working the sign-in could go on.
         cache::catalog_bundle::text_asset_loader_slot().install(
             [](const std::string&) -> std::string { throw Error("gone"); });
         backend().set_reply("/v1/user-assets/catalog", Reply::edn(Value::map({{"success"_kw, false}}), 500));
         backend().set_reply("/v1/assets/catalog", Reply::edn(Value::map({{"success"_kw, false}}), 500));
       },
       "Your account is ready, but the session assets are still unavailable. Please try again."},
  };
  // There is a session to join, so a failure below comes from what the row arranged and not from a
  // missing placement.
  host_home();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.arrange();
    EXPECT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))), Value::map({{"ok?"_kw, false}}));
    EXPECT_EQ(shown_error(), Value(r.message));
    expect_cleaned_up();
    EXPECT_FALSE(stream_open()) << "never connected";
    // Replies and loader are both put back, so the next row meets only its own fault and the last
    // sign-in meets none.
    backend().clear_replies();
    cache::catalog_bundle::text_asset_loader_slot().reset();
  }
  EXPECT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true))
      << "nothing of the failed attempts is in the way";
}

// No session is hosted, so the stream opens and authenticates but never says where the user
// belongs. The flow must give up after its wait instead of staying half signed in.
TEST_F(SignInFlowTest, WithoutAPlacementInTimeTheStreamIsClosedAndTheAccountReset) {
  async::Future<Value> signing_in = authenticate(Value(user_.email), Value(user_.password));
  pump_until([&] { return stream_open() && session_sync::is_session_stream_authenticated(); });
  // Settling first makes sure that the flow is held by the missing placement and not by work still
  // queued.
  settle();
  EXPECT_FALSE(signing_in.is_ready());
  // Moves the loop's clock by exactly the placement wait, which is the point at which the attempt
  // has to end.
  loop().advance(milliseconds(kPlacementWaitMs));
  EXPECT_EQ(await(signing_in), Value::map({{"ok?"_kw, false}}));
  EXPECT_EQ(shown_error(), Value("Sign-in succeeded but session setup failed. Please try again."));
  EXPECT_EQ(ui("ui/authenticated?"), Value(false));
  // The backend may notice the closing later than the client finishes, so this is pumped for and
  // not checked at once.
  pump_until([&] { return !stream_open(); });
  EXPECT_EQ(session::auth_session().get("user-id"_kw), Value());
}

// The first attempt is left pending while another user tries. The refusal gives its reason in the
// result and must not show up in the UI state.
TEST_F(SignInFlowTest, ASecondSignInWhileOneRunsIsRefusedAndChangesNothing) {
  host_home();
  async::Future<Value> first = authenticate(Value(user_.email), Value(user_.password));
  // Taken while the first attempt is running, so it already holds that attempt's loading state. A
  // refused call that reset or replaced it would differ here.
  const Value before = state::queries::get_api_state();
  EXPECT_EQ(await<Value>(authenticate(Value("bob@zorva.test"), Value("pw"))),
            Value::map({{"ok?"_kw, false}, {"reason"_kw, "authentication-in-flight"_kw}}));
  EXPECT_EQ(state::queries::get_api_state(), before);
  // The refusal must not have cancelled the first attempt either.
  EXPECT_EQ(await(first).get("ok?"_kw), Value(true));
  EXPECT_EQ(await<Value>(bootstrap_authenticated_user(Value::map(), Value())).get("ok?"_kw), Value(false))
      << "the flags are down again";
}

// Signs out in the middle of a restore and then lets the restore run to its end, which must
// neither sign the user in again nor report an error.
TEST_F(SignInFlowTest, ASignOutWhileTheRestoreJoinsTheSessionSupersedesIt) {
  remembered_sign_in();  // no hosted session: the stream never places the user
  async::Future<Value> restore = restore_auth_session();
  // At this stage the restore is waiting for a placement that never comes, so the sign-out is
  // certain to arrive before it ends.
  pump_until([] { return ui("ui/loading-stage") == "joining-session"_kw; });
  await<Value>(force_sign_out(Value::map()));
  // The placement wait now runs out as well. The restore has to report that it was replaced, not
  // that session setup failed, which would put an error on a screen the user left on purpose.
  loop().advance(milliseconds(kPlacementWaitMs));
  EXPECT_EQ(await(restore), Value::map({{"ok?"_kw, false}, {"reason"_kw, "auth-session-replaced"_kw}}));
  EXPECT_EQ(ui("ui/authenticated?"), Value(false));
  EXPECT_EQ(ui("ui/loading-stage"), Value());
  EXPECT_EQ(shown_error(), Value());
}

// The catalog is written to the cache under the user's id before the sign-in, as an earlier run
// would have left it.
TEST_F(SignInFlowTest, ACachedCatalogServesTheSignInAndThePackagedOneIsNeverRead) {
  host_home();
  // The server's catalog goes through the same payload builder as a fetched one, so the cache
  // entry has the form that the flow reads.
  const Value payload = action::asset_catalog::network_payload(backend().catalog().user_catalog(user_));
  await<Value>(cache::asset_catalog::write(Value(user_.user_id), payload));
  int file_reads = 0;
  // Counts the reads but still returns the packaged text. A wrong read would therefore leave the
  // sign-in working and show only in the count.
  cache::catalog_bundle::text_asset_loader_slot().install([&file_reads](const std::string& path) {
    ++file_reads;
    return cache::catalog_bundle::load_packaged_text(path);
  });
  EXPECT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true));
  // The installed loader refers to a local counter, so it is taken out before the test can end.
  cache::catalog_bundle::text_asset_loader_slot().reset();
  EXPECT_EQ(file_reads, 0);
  EXPECT_TRUE(stored("scene/id").contains(Value("ada-heist"))) << "the cached essential phase";
  EXPECT_TRUE(stored("asset/id").empty()) << "the asset phase waits for a frame";
  frame_drawn();
  pump_until([] { return !stored("asset/id").empty(); });
  // The account's scenes are asked for on their own, even though the cached catalog turns out to
  // be current.
  pump_until([&] { return requests("/v1/user-assets/scenes") == 1; });
  // One look at the manifest settles that the version is unchanged, and the full catalog is not
  // fetched.
  EXPECT_EQ(requests("/v1/assets/catalog/manifest"), 1u);
  EXPECT_EQ(requests("/v1/user-assets/catalog"), 0u) << "the cached version is current";
}

// After a sign-in on the packaged catalog the account's own catalog, fetched as the revalidation
// finds a newer version, has the last word: the packaged assets, put in once a frame is drawn,
// once landed over the fetched ones that came first and gave the files their packaged addresses.
TEST_F(SignInFlowTest, TheFetchedCatalogIsNotUndoneByThePackagedAssets) {
  // Two writers compete for the same asset entities here, the fetched catalog and the packaged
  // one, and the fetched one has to win in whichever order they arrive.
  host_home();
  // One above the default version, so the revalidation finds the server ahead and fetches the
  // account's catalog.
  backend().catalog().set_version(Value(devbackend::CatalogServer::kDefaultVersion + 1));
  // The account's catalog names files of its own: which file address came from where shows.
  backend().catalog().serve_copies_late(user_.user_id, async::Duration(0));
  ASSERT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true));
  // However long the first frame takes: the fetched catalog may be in before it.
  for (int i = 0; i < 300 && !cached(Value(user_.user_id)).is_map(); ++i) settle();
  frame_drawn();
  pump_until([&] { return cached(Value(user_.user_id)).is_map(); });
  // An overwrite that should not happen gives no event to wait for, so the loop is run for a fixed
  // number of rounds to let a late write land before the query.
  for (int i = 0; i < 300; ++i) settle();
  const Value urls =
      state::connection::app_query(edn::read("[:find ?id ?url :where [?e :asset/id ?id] [?e :asset/url ?url]]"));
  // With no rows the loop below would check nothing and the test would pass, so there must be
  // some.
  ASSERT_GT(urls.count(), 0u);
  for (const Value& row : urls.items())
    EXPECT_NE(to_text(row.nth(1)).find("?copy-for=" + user_.user_id), std::string::npos)
        << to_text(row.nth(0)) << " has the packaged address " << to_text(row.nth(1));
}

// Uses no fixture, since these functions only turn a code, a value or an exception into an error
// map. An unknown code and a missing one both get the general text.
TEST(SignInFlowErrors, IdentityCodesPickTheirMessage) {
  const std::vector<std::pair<Value, const char*>> rows = {
      {Value("invalid-credential"), "We could not sign you in. Please check your credentials and try again."},
      {Value("wrong-password"), "We could not sign you in. Please check your credentials and try again."},
      {Value("user-not-found"), "We could not sign you in. Please check your credentials and try again."},
      {Value("network-request-failed"), "We could not reach the sign-in service. Check your connection and try again."},
      {Value("too-many-requests"), "Too many sign-in attempts. Please wait and try again."},
      {Value("internal-error"), "Sign-in failed. Please try again."},
      {Value(), "Sign-in failed. Please try again."},
  };
  for (const auto& [code, message] : rows)
    EXPECT_EQ(authentication_failure_message(code), Value(message)) << to_edn(code);
  EXPECT_EQ(error_code(edn::read("{:code :x}")), "x"_kw);
  // A map without a :message is shown as its own EDN text, and a plain string is its own message,
  // so there is text in either case.
  EXPECT_EQ(error_message(edn::read("{:code :x}")), Value("{:code :x}"));
  EXPECT_EQ(error_message(Value("plain")), Value("plain"));
  // A keyword code is turned into a string for :cause-code, the same form that an exception's code
  // has.
  EXPECT_EQ(
      authentication_failed_error(edn::read("{:code :firebase-rest-auth-failed :message \"no\"}")).get("details"_kw),
      edn::read("{:cause \"no\" :cause-code \"firebase-rest-auth-failed\"}"));
  // An exception gives the same kind of map as an error value: its code picks the message for the
  // user, while its own text is kept only under :cause.
  EXPECT_EQ(authentication_failed_error(std::make_exception_ptr(IdentityError("user-not-found", "No such user."))),
            edn::read(R"({:code :authentication-failed
                          :message "We could not sign you in. Please check your credentials and try again."
                          :details {:cause "No such user." :cause-code "user-not-found"}})"));
  // Without a code the :cause-code key stays in the map with nil, so readers of the details find
  // the same keys each time.
  EXPECT_EQ(authentication_failed_error(std::make_exception_ptr(Error("timed out"))).get("details"_kw),
            edn::read(R"({:cause "timed out" :cause-code nil})"));
  EXPECT_EQ(authentication_failed_error(Value("No user returned from Firebase.")).get("details"_kw),
            edn::read(R"({:cause "No user returned from Firebase." :cause-code nil})"));
  // A failed reply nests its error under :error. The builders keep that inner map as :details and
  // put their own code and message around it.
  const Value connect_failure = edn::read("{:success false :error {:code :websocket-failed :message \"refused\"}}");
  EXPECT_EQ(session_bootstrap_failed_error(connect_failure), edn::read(R"({:code :session-bootstrap-failed
                          :message "Sign-in succeeded but session setup failed. Please try again."
                          :details {:code :websocket-failed :message "refused"}})"));
  // A successful reply has no :error to pass on, so the details are nil.
  EXPECT_EQ(session_bootstrap_failed_error(Value::map({{"success"_kw, true}})).get("details"_kw), Value())
      << "connected but never placed";
  EXPECT_EQ(auth_session_bootstrap_failed_error(connect_failure).get("code"_kw), "auth-session-bootstrap-failed"_kw);
  EXPECT_EQ(asset_catalog_bootstrap_failed_error(connect_failure).get("details"_kw), connect_failure.get("error"_kw));
  // The password is judged by what is left without its blanks: two spaces leave nothing, while " x
  // " leaves a character and passes.
  EXPECT_FALSE(valid_credentials(Value("a@b"), Value("  ")));
  EXPECT_TRUE(valid_credentials(Value("a@b"), Value(" x ")));
}

}  // namespace sign_in_flow_test
}  // namespace zorva::app::auth
