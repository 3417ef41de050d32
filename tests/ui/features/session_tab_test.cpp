// The Session tab over the store and the development backend on loopback, offscreen on a fake
// clock: the bookkeeping of its cells, the arrangement per case, the session lists, and the
// flows its controls start (open and close, rename, copy, join by code and from the list, delete
// and hide, member edits and moderation), read from what the backend received.
#include "app/audio/channels.h"
#include "session_tab_fixture.h"
#include "support/scripted_output.h"

namespace zorva::ui::features::session_context {
namespace session_tab_test {

// --- bookkeeping ---------------------------------------------------------------------------------

TEST_F(SessionTabTest, BookkeepingRecordsFirstThenResetsOnASessionChange) {
  // A reference to the live cells rather than a copy, so the checks after each run read what the
  // run wrote.
  SessionTabCells& c = tab_cells();
  c.join_session_input_open = true;
  c.join_session_code_draft = Value("AB");
  c.session_name_editing = true;
  c.session_name_draft = Value("x");
  c.delete_confirm_session_id = Value("s-1");
  c.joining_session_id = Value("s-2");
  c.close_session_confirm_visible = true;
  c.editing_member_id = Value("m-1");

  // A first build only records (and asks for the list once for the user).
  run_bookkeeping({Value("user-ada"), Value("s-1"), Value(true), Value()});
  // The recorded id goes from its reset state to s-1 here, yet the drafts seeded above must
  // survive: only a later difference from a recorded id counts as a session change.
  EXPECT_EQ(c.last_session_id, Value("s-1"));
  EXPECT_EQ(c.last_session_open, Value(true));
  EXPECT_TRUE(c.join_session_input_open);
  EXPECT_EQ(c.join_session_code_draft, Value("AB"));
  EXPECT_TRUE(c.close_session_confirm_visible);
  EXPECT_EQ(c.joining_session_id, Value("s-2"));
  // This one request is the base for the counts below: an unchanged run must leave it at 1, and
  // the session change must bring it to 2.
  until_received(kList, 1);

  // The same values again: nothing happens.
  run_bookkeeping({Value("user-ada"), Value("s-1"), Value(true), Value("join-session"_kw)});
  EXPECT_EQ(c.joining_session_id, Value("s-2")) << ":join-session keeps the joining id";
  // A request reaches the backend only as the loop runs, so counting without settling first would
  // pass even if one had just been sent.
  settle();
  EXPECT_EQ(backend->requests_to(kList).size(), 1u);

  // Another operation clears the joining id only.
  run_bookkeeping({Value("user-ada"), Value("s-1"), Value(true), Value("create-hosted-session"_kw)});
  // The first run named no operation and kept the id; this one names an operation other than
  // :join-session, which means the join is no longer what runs.
  EXPECT_EQ(c.joining_session_id, Value());
  EXPECT_TRUE(c.join_session_input_open);

  // A session change resets drafts and arms and asks for the list; a closed session disarms close.
  c.joining_session_id = Value("s-2");
  // The user is still user-ada, so the second list request can only come from the session change.
  run_bookkeeping({Value("user-ada"), Value(), Value(false), Value()});
  EXPECT_EQ(c.last_session_id, Value());
  EXPECT_FALSE(c.join_session_input_open);
  EXPECT_EQ(c.join_session_code_draft, Value(""));
  EXPECT_FALSE(c.session_name_editing);
  // Drafts go back to an empty string, while the armed and joining ids go back to a nil Value.
  EXPECT_EQ(c.session_name_draft, Value(""));
  EXPECT_EQ(c.delete_confirm_session_id, Value());
  EXPECT_EQ(c.joining_session_id, Value());
  EXPECT_FALSE(c.close_session_confirm_visible);
  EXPECT_EQ(c.editing_member_id, Value("m-1")) << "the member editor is left alone";
  until_received(kList, 2);

  // An open-flag change disarms the close confirmation even when the new flag is open.
  run_bookkeeping({Value("user-ada"), Value(), Value(true), Value()});
  // The run just before moved the recorded flag from closed to open, so the next two runs are real
  // changes: open to closed, then closed to open. The session id stays nil throughout, which
  // leaves the flag as the only cause of the disarming.
  c.close_session_confirm_visible = true;
  run_bookkeeping({Value("user-ada"), Value(), Value(false), Value()});
  EXPECT_FALSE(c.close_session_confirm_visible);
  c.close_session_confirm_visible = true;
  run_bookkeeping({Value("user-ada"), Value(), Value(true), Value()});
  EXPECT_FALSE(c.close_session_confirm_visible) << "the flag changed back";
}

// Walks one sequence of users through the bookkeeping with session and open flag held still, so
// each request can be put down to the user alone.
TEST_F(SessionTabTest, ListRequestsOnlyForARealNewUser) {
  // The count is the running total since the test began, not the number the step itself adds.
  struct Step {
    Value user;
    std::size_t requests_after;
  };
  SessionTabCells& c = tab_cells();
  // Records a nil session and a closed flag first. Without this run the first step would be the
  // recording one.
  run_bookkeeping({Value(), Value(), Value(false), Value()});
  // Nil and the empty id ask for nothing. user-ada asks once, and signing out and in again as
  // user-ada stays at 1 because the id last asked for is remembered through the nil step. user-bo
  // differs from it and makes 2.
  for (const Step& s : std::vector<Step>{{Value(), 0},
                                         {Value(""), 0},
                                         {Value("user-ada"), 1},
                                         {Value("user-ada"), 1},
                                         {Value(), 1},
                                         {Value("user-ada"), 1},
                                         {Value("user-bo"), 2}}) {
    // The count before the run picks how to wait: the first user-ada step goes from 0 to 1 and
    // waits for the arrival, while the repeated one stays at 1 and only settles.
    const std::size_t before = backend->requests_to(kList).size();
    run_bookkeeping({s.user, Value(), Value(false), Value()});
    if (s.requests_after > before) {
      until_received(kList, s.requests_after);
    } else {
      settle();
    }
    // until_received is content with more than it asked for, so the exact count is checked here.
    EXPECT_EQ(backend->requests_to(kList).size(), s.requests_after) << edn::print(s.user);
  }
  EXPECT_EQ(c.session_list_requested_for_user_id, Value("user-bo"));
  settle();
  EXPECT_EQ(backend->requests_to(kList).size(), 2u) << "no request came late";
}

// Two list requests are in flight at once and their answers come back in the wrong order; the
// answer to the older request must not overwrite the newer one.
TEST_F(SessionTabTest, ANewUserAndAChangedSessionAskTwiceAndOnlyTheLaterAnswerIsKept) {
  // Records s-1 with no user signed in, so that the next run changes both the user and the
  // session, and each change asks for the list.
  run_bookkeeping({Value(), Value("s-1"), Value(false), Value()});
  // Queued replies are handed out in the order of the requests: the first request gets "old" after
  // 200 ms, the second gets "new" without delay, so "old" arrives last.
  backend->queue_reply(
      std::string(kList),
      std::move(Reply::edn(edn::read("{:success true :sessions [{:session/id \"old\"}]}"))).after(200ms));
  backend->queue_reply(std::string(kList), Reply::edn(edn::read("{:success true :sessions [{:session/id \"new\"}]}")));
  run_bookkeeping({Value("user-ada"), Value("s-2"), Value(false), Value()});
  until_received(kList, 2);
  // Goes past the 200 ms of the delayed reply. Reading the list earlier would show "new" merely
  // because "old" had not come yet.
  h.loop().advance(300ms);
  settle();
  EXPECT_EQ(ui("ui/session-list"), edn::read("[{:session/id \"new\"}]"));
  EXPECT_EQ(ui("ui/session-list-status"), "loaded"_kw);
}

// --- the root ------------------------------------------------------------------------------------

TEST_F(SessionTabTest, TheRootRunsTheBodyOncePerChangeAndKeepsItsSubscriptions) {
  // An open session hosted by the signed-in user, so the host's button reads "Close Session" until
  // the authority map changes at the end.
  const std::string id = place_in(user, true);
  // Marks the list as already asked for, so mounting sends no request whose answer would change
  // watched values and add runs to the counts below.
  tab_cells().session_list_requested_for_user_id = Value(user.user_id);
  const std::uint64_t subs_before = session_tab_subscriptions();
  show(host_authority());
  // One subscription is opened per watched name; the difference is taken because the counter runs
  // on across mounts.
  EXPECT_EQ(session_tab_subscriptions() - subs_before, watched_value_names().size());

  // Several watched values in one transaction: one run of the body, which sees them all.
  std::uint64_t builds = session_tab_body_builds();
  tx::set_ui_many(Value::map(
      {{"ui/api-error-message"_kw, "Boom"}, {"ui/api-diagnostic"_kw, "why"}, {"ui/session-stage"_kw, "active"_kw}}));
  // Two frames are drawn, so a second run put off to the following frame would be counted as well.
  h.step(2);
  EXPECT_EQ(session_tab_body_builds() - builds, 1u);

  // Equal values run nothing.
  builds = session_tab_body_builds();
  tx::set_ui_many(Value::map({{"ui/api-error-message"_kw, "Boom"}, {"ui/session-list"_kw, Value::vector({})}}));
  // place_in already wrote this flag as true, and "Boom" was set above: writing a value again must
  // not count as a change of it.
  conn::app_transact(Value::vector({Value::map({{"session/id"_kw, id}, {"session/joinable?"_kw, true}})}));
  h.step(2);
  EXPECT_EQ(session_tab_body_builds(), builds);

  // A new authority map runs the body with it, without opening a subscription again.
  const std::uint64_t subs = session_tab_subscriptions();
  // Both counters are taken before the next mount, which hands the same tree a different map. The
  // tab must be updated in place: one more run, and the subscriptions it already holds.
  builds = session_tab_body_builds();
  EXPECT_TRUE(shows("Close Session"));
  show(member_authority());
  EXPECT_EQ(session_tab_subscriptions(), subs);
  EXPECT_EQ(session_tab_body_builds() - builds, 1u);
  EXPECT_TRUE(shows("Leave Session"));
}

// --- arrangement ---------------------------------------------------------------------------------

TEST_F(SessionTabTest, ArrangementAndActionButtonPerCase) {
  // `place` says whether the user is in a session at all, and `host_is_user` picks both the
  // hosting account and the authority map. `members` and `join_controls` stand for the "Members:"
  // heading and the "Create Session" button.
  struct Case {
    const char* what;
    bool place, host_is_user, open;
    const char* action;
    bool members, join_controls;
  };
  // Only a host's button follows the open flag; a member, or a user in no session, reads "Leave
  // Session" either way. The members and the join controls swap with the flag: open shows the
  // first, closed or no session the second.
  const std::vector<Case> cases = {
      {"no session", false, false, false, "Leave Session", false, true},
      {"host, closed", true, true, false, "Open Session", false, true},
      {"host, open", true, true, true, "Close Session", true, false},
      {"member, closed", true, false, false, "Leave Session", false, true},
      {"member, open", true, false, true, "Leave Session", true, false},
  };
  // The rows share one store, and nothing takes the user out of a session between them, so the row
  // without a session has to come first. Each later row hosts a further session and place_in makes
  // that one current.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the session recorded for the previous row, so the first build of this row only
    // records instead of reacting to a session change.
    reset_tab_cells();
    if (c.place) place_in(c.host_is_user ? user : bo, c.open);
    show(c.host_is_user ? host_authority() : member_authority());
    EXPECT_TRUE(shows(c.action)) << ::testing::PrintToString(texts());
    EXPECT_EQ(shows("Members:"), c.members);
    EXPECT_EQ(shows("Create Session"), c.join_controls);
    EXPECT_EQ(h.find("multi-line-frame"_kw) == nullptr, c.open) << "an open session's card is expanded, without frame";
    if (c.open) {
      // The id returned by place_in was not kept, so the current session is read from the store
      // and its code from the backend that issued it.
      EXPECT_TRUE(shows(backend->sessions().code(app::state::queries::current_session_id().as_string())));
    }
  }
}

// Sets the list and its status directly in the store and checks which headings, names and status
// lines appear for each combination.
TEST_F(SessionTabTest, ListColumnGroupsAndStatusLines) {
  // Closed, because the list is shown beside a closed session, and hosted by Bo, so the user's own
  // group stays empty unless a row fills it.
  const std::string current = place_in(bo, false);
  // `list` and `status` are EDN text. A null list stands for one that holds only the current
  // session, whose id is known only at run time.
  struct Case {
    const char* what;
    const char* list;
    const char* status;
    std::vector<std::string> present, absent;
  };
  const std::string cur = "{:session/id \"" + current + "\" :session/name \"Current one\"}";
  tab_cells().session_list_requested_for_user_id = Value(user.user_id);  // no request replaces the statuses
  // The wording depends on the status and on whether an entry is left after the current session is
  // taken out. With :error, a list holding just the current session reads "Couldn't load your
  // sessions.", while a list with other entries reads "Couldn't refresh your sessions.". A host
  // may be a plain id or a map with :user/id, and the last row has one of each: "b" belongs under
  // Other Sessions and "a" under Your Sessions.
  const std::vector<Case> cases = {
      {"loading, empty", "[]", ":loading", {"Loading your sessions..."}, {"Your Sessions", "Other Sessions"}},
      {"loaded, empty",
       "[]",
       ":loaded",
       {"No other sessions yet. Start a new one or join with a room code."},
       {"Your Sessions"}},
      {"only the current session counts as empty",
       nullptr,
       ":error",
       {"Couldn't load your sessions.", "Retry"},
       {"Current one", "Your Sessions"}},
      {"hosted only",
       "[{:session/id \"a\" :session/name \"Mine A\" :session/host \"user-ada\"}]",
       ":loaded",
       {"Your Sessions", "Mine A"},
       {"Other Sessions", "No other sessions yet. Start a new one or join with a room code."}},
      {"both groups and an error",
       "[{:session/id \"b\" :session/name \"Theirs\" :session/host {:user/id \"user-bo\" :user/display-name \"Bo\"}}"
       " {:session/id \"a\" :session/name \"Mine A\" :session/host \"user-ada\"}]",
       ":error",
       {"Your Sessions", "Other Sessions", "Theirs", "Mine A", "Couldn't refresh your sessions.", "Retry"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Value list = edn::read(c.list != nullptr ? std::string(c.list) : "[" + cur + "]");
    tx::set_ui_many(Value::map({{"ui/session-list"_kw, list}, {"ui/session-list-status"_kw, edn::read(c.status)}}));
    // A list request sent in spite of the cell set above would wait without an answer, so the list
    // and status written here stay as they are.
    backend->set_reply(std::string(kList), std::move(Reply::never()));
    show(member_authority());
    for (const std::string& t : c.present) EXPECT_TRUE(shows(t)) << t;
    for (const std::string& t : c.absent) EXPECT_FALSE(shows(t)) << t;
  }
}

// --- flows ---------------------------------------------------------------------------------------

TEST_F(SessionTabTest, CloseInTwoPressesLapsesAfterItsWindowAndOpensInOne) {
  const std::string id = place_in(user, true);
  show(host_authority());
  tap_text("Close Session");
  EXPECT_TRUE(shows("Confirm"));
  // The window is turned into a number of frames and any fraction is dropped, so two more frames
  // carry the fake clock past its end.
  h.step(static_cast<int>(kCloseConfirmWindow / Surface::kFrameInterval) + 2);
  EXPECT_TRUE(shows("Close Session")) << "the confirmation lapsed";
  // Neither the first press nor the lapse may send anything; the request belongs to the second
  // press.
  EXPECT_TRUE(bodies("/v1/session/set-session-open").empty());

  // The lapse disarmed the button, so closing takes both presses again from the start.
  tap_text("Close Session");
  tap_text("Confirm");
  until_received("/v1/session/set-session-open");
  EXPECT_EQ(bodies("/v1/session/set-session-open").at(0), Value::map({{"session-id"_kw, id}, {"open?"_kw, false}}));
  EXPECT_TRUE(shows("Open Session")) << "shown closed at once";

  // Open: shown open before the reply, put back on a refusal.
  backend->set_reply(
      "/v1/session/set-session-open",
      std::move(Reply::edn(edn::read("{:success false :error {:code :nope :message \"No.\"}}"))).after(500ms));
  tap_text("Open Session");
  // Two frames are drawn while the reply is still held back for its 500 ms, so what is shown now
  // comes from the local change alone.
  h.step(2);
  EXPECT_TRUE(shows("Members:")) << "shown open before the reply";
  until_received("/v1/session/set-session-open", 2);
  // Passes the 500 ms delay; until then the tab still shows the session open and the refusal has
  // had no effect.
  h.loop().advance(600ms);
  settle();
  EXPECT_TRUE(shows("Open Session")) << "the refusal set it back";
  // The backend keeps every request of the test, so index 0 is the close from above and index 1 is
  // this open.
  EXPECT_EQ(bodies("/v1/session/set-session-open").at(1), Value::map({{"session-id"_kw, id}, {"open?"_kw, true}}));
}

TEST_F(SessionTabTest, RenameUnchangedBlankTrimmedAndFailed) {
  // place_in names the session "Den", which is both the text tapped to start editing and the draft
  // expected from it.
  const std::string id = place_in(user, false);
  show(host_authority());
  // Tapping the name must seed the draft from the current name each time. Only the first two parts
  // call this; the failing and the successful save go on in the field that the blank save left
  // open.
  auto begin = [&] {
    tap_text("Den");
    EXPECT_TRUE(tab_cells().session_name_editing);
    EXPECT_EQ(tab_cells().session_name_draft, Value("Den"));
  };
  // Settles after the press, so a request that should not have been sent would have arrived by the
  // time the checks run.
  auto press_save = [&] {
    tap_tooltip("Save session name");
    settle();
  };
  // Unchanged closes.
  begin();
  press_save();
  EXPECT_FALSE(tab_cells().session_name_editing);
  // Blank does nothing.
  begin();
  // Written straight into the cell, which is where the save takes the name from. Three spaces trim
  // to nothing, so the field stays open and no request goes out.
  tab_cells().session_name_draft = Value("   ");
  press_save();
  EXPECT_TRUE(tab_cells().session_name_editing);
  EXPECT_TRUE(bodies("/v1/session/rename-session").empty());
  // A failure keeps the field.
  backend->queue_reply("/v1/session/rename-session",
                       Reply::edn(edn::read("{:success false :error {:code :x :message \"no\"}}")));
  // Spaces on both sides tell the draft and the sent name apart: "  Keep  " must stay as typed in
  // the field while the request carries "Keep". The queued refusal serves this save only, and the
  // next one gets the backend's own answer.
  tab_cells().session_name_draft = Value("  Keep  ");
  press_save();
  until_received("/v1/session/rename-session");
  // The refusal is back once the rename no longer loads: until then a save is ignored.
  ASSERT_TRUE(
      h.loop().pump_until([&] { return ui("ui/loading-action") != "rename-session"_kw; }, std::chrono::seconds(60)));
  settle();
  EXPECT_TRUE(tab_cells().session_name_editing);
  EXPECT_EQ(tab_cells().session_name_draft, Value("  Keep  "));
  // Trimmed name sent; success closes.
  press_save();
  until_received("/v1/session/rename-session", 2);
  // Exactly two means that the unchanged and the blank saves sent nothing. The assertion also
  // stops the test before an index that might not exist.
  ASSERT_EQ(bodies("/v1/session/rename-session").size(), 2u);
  EXPECT_EQ(bodies("/v1/session/rename-session").at(1),
            Value::map({{"session-id"_kw, id}, {"session-name"_kw, "Keep"}}));
  // The field closes on the reply, not on the press, so the loop is pumped until the cell changes.
  EXPECT_TRUE(h.loop().pump_until([&] { return !tab_cells().session_name_editing; }, std::chrono::seconds(60)));
}

TEST_F(SessionTabTest, CopyPutsTheRealCodeOnTheClipboardAndTheMarkLasts2500AfterTheLastCopy) {
  // Takes the place of the clipboard for the test and records each text copied to it.
  zorva::testing::ClipboardScope clipboard;
  const std::string id = place_in(user, true);
  // In this mode the tab shows "****" in place of the room code, so the tap below proves that the
  // copied text does not come from the screen.
  conn::app_transact(
      Value::vector({Value::map({{"session/id"_kw, id}, {"session-context/stream-friendly-mode?"_kw, true}})}));
  show(host_authority());
  EXPECT_TRUE(shows("****"));
  tap_text("****");
  EXPECT_EQ(clipboard->copies, std::vector<std::string>{backend->sessions().code(id)});
  EXPECT_TRUE(tab_cells().invite_code_copied);
  // The second copy falls at 1000 ms and starts the 2500 ms again, so the mark lasts until 3500
  // ms. At 3000 ms it is still set, although the first copy alone would have ended at 2500 ms, and
  // at 3600 ms it is gone.
  h.loop().advance(1000ms);
  tap_text("****");
  h.loop().advance(2000ms);
  EXPECT_TRUE(tab_cells().invite_code_copied) << "2.5 s after the last copy, not the first";
  h.loop().advance(600ms);
  EXPECT_FALSE(tab_cells().invite_code_copied);
  EXPECT_EQ(clipboard->copies.size(), 2u);

  // A step that comes after the tab has left still applies: the mark is cleared all the same.
  tap_text("****");
  EXPECT_TRUE(tab_cells().invite_code_copied);
  // Replaces the tab while the timer is running. The timer is kept in the cells rather than in the
  // mounted tab, so it still fires and clears the mark.
  h.mount(sized_box(1, 1));
  h.loop().advance(2600ms);
  EXPECT_FALSE(tab_cells().invite_code_copied);
  EXPECT_FALSE(tab_cells().invite_code_copy_reset_timer.is_active());
}

// Follows one failing join from the opening press to its refusal and checks what is sent, what is
// blocked meanwhile and what is left in the form.
TEST_F(SessionTabTest, JoinByCodeSendsTrimmedUpperCaseAndKeepsTheDraftOnFailure) {
  show(member_authority());
  // The first "Join Session" press only opens the input and sets the stage. The button of the same
  // name in the open form is the one that sends.
  tap_text("Join Session");
  EXPECT_TRUE(tab_cells().join_session_input_open);
  EXPECT_EQ(ui("ui/session-stage"), "join-input"_kw);
  tab_cells().join_session_code_draft = Value("  abcd ");
  backend->queue_reply("/v1/session/join-session",
                       std::move(Reply::edn(edn::read("{:success false :error {:code :not-found}}"))).after(300ms));
  // The draft was written to its cell without going through the field, so the tab is shown again
  // to build its button from it.
  show(member_authority());
  tap_text("Join Session", 0);
  // Waits for the arrival only. until_received would also settle, and this check needs the moment
  // when the request is in and its reply is still out.
  ASSERT_TRUE(h.loop().pump_until([&] { return backend->requests_to("/v1/session/join-session").size() == 1; },
                                  std::chrono::seconds(60)));
  h.step(2);
  // The button's state is read from the semantics node carrying its label: enabled set to false is
  // how a button that takes no press presents itself.
  bool join_inert = false;
  for (const RenderNode* n : h.find_all("semantics"_kw))
    if (n->element().prop("label"_kw) == Value("Join Session"))
      join_inert = n->element().prop("enabled"_kw) == Value(false);
  EXPECT_TRUE(join_inert) << "busy while its own request waits";
  tap_text("Join Session", 0);
  h.step(2);
  EXPECT_EQ(backend->requests_to("/v1/session/join-session").size(), 1u) << "a busy button takes no press";
  // Carries the clock past the 300 ms of the reply, so the checks below see the form after the
  // failure.
  h.loop().advance(400ms);
  settle();
  // "  abcd " loses its spaces and is put in upper case on the way out only; the next check finds
  // the draft as it was typed.
  EXPECT_EQ(bodies("/v1/session/join-session").at(0).get("code"_kw), Value("ABCD"));
  EXPECT_EQ(tab_cells().join_session_code_draft, Value("  abcd ")) << "the draft stays";
  EXPECT_TRUE(shows("Cancel")) << "the input stays open";
}

// After the host's answer the form could not send again: a request left waiting had emptied the
// code, so Join Session stayed greyed out until Cancel and a new code. Both a decline and a
// request left to lapse (the host's app declines it) come back as a rejection.
TEST_F(SessionTabTest, AfterTheHostsAnswerTheFormSendsAgainAtOnceAndItsTextStays) {
  backend->sessions().set_session_intents(true);
  // Hosted by Bo without placing the user in it: place_in would make the user a member, and a
  // member has nothing to request.
  const std::string den = backend->sessions().host_session(bo, "Den");
  show(member_authority());
  tap_text("Join Session");
  // Filled once, before the loop. The second attempt has to send whatever the first one left in
  // the form, so refilling it inside the loop would hide an emptied code.
  tab_cells().join_session_code_draft = Value(backend->sessions().code(den));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    show(member_authority());
    tap_text("Join Session", 0);
    until_received("/v1/session/join-session", attempt);
    // ui() gives :absent for an attribute that is not set, so anything else means that the pending
    // request has reached the store.
    ASSERT_TRUE(
        h.loop().pump_until([&] { return ui("ui/pending-join-request") != "absent"_kw; }, std::chrono::seconds(60)));
    settle();
    // Read with nil as the default instead of the helper's :absent keyword, because the value is
    // used as a map in the next step.
    const Value request = app::state::queries::ui_value("ui/pending-join-request"_kw, Value());
    // Stands for the host's answer: the stored request with only its status changed is handed to
    // the reconciler, so its id and other fields still match the pending one.
    app::sync::reconcile::apply_join_request_changed(request.assoc("join-request/status"_kw, "rejected"_kw));
    settle();
    ASSERT_TRUE(shows("The host declined your request to join.")) << ::testing::PrintToString(texts());
    bool join_enabled = false;
    // Here a missing enabled property counts as enabled; only an explicit false makes the button
    // inert.
    for (const RenderNode* n : h.find_all("semantics"_kw))
      if (n->element().prop("label"_kw) == Value("Join Session"))
        join_enabled = n->element().prop("enabled"_kw) != Value(false);
    EXPECT_TRUE(join_enabled) << "the form can send again at once";
    // The text stays while the form is open.
    h.loop().advance(std::chrono::seconds(5));
    settle();
    EXPECT_TRUE(shows("The host declined your request to join."));
  }
  EXPECT_EQ(bodies("/v1/session/join-session").at(1).get("code"_kw), Value(backend->sessions().code(den)))
      << "the second press sent the same code";
}

// A member whose copy of the next song is slow to come (a slow link) is told on the Session tab
// that this device is still fetching the song, and the words go once the file is there.
TEST_F(SessionTabTest, WhileTheMusicsFileIsFetchedTheTabSaysSo) {
  namespace channels = app::audio::channels;
  // The factory below writes to this by reference, so it is declared first and thereby outlives
  // the scope that holds the factory.
  std::shared_ptr<zorva::testing::ScriptedOutput> music;
  // Every channel gets a scripted output, but only the one named "music" is kept, so the test can
  // hold back and release its load.
  SlotScope<channels::OutputFactory> outputs{channels::output_factory_slot(), [&](const std::string& name) {
                                               auto out = std::make_shared<zorva::testing::ScriptedOutput>();
                                               if (name == "music") music = out;
                                               return std::shared_ptr<channels::OutputChannel>(out);
                                             }};
  // Answers at once with true, so no step of the player waits on the platform's background
  // playback.
  SlotScope<channels::BackgroundState> background{
      channels::background_state_slot(),
      [](std::string, zorva::audio::BackgroundPlaybackState) { return async::Future<bool>::ready(true); }};
  place_in(bo, false);
  show(member_authority());
  (void)channels::ensure_player("music"_kw);
  // Has to be set before the load starts: a load that is not held would finish before the fetching
  // words could appear.
  music->held = {"load_url"};
  const async::Future<Value> loaded =
      channels::load_url("music"_kw, Value(backend->origin() + "/song.flac"), Value("song-1"));
  // The words appear only after the load has taken this long; the extra 100 ms puts the clock
  // clearly past that point.
  h.loop().advance(channels::kFetchingWordsAfter + 100ms);
  settle();
  EXPECT_TRUE(shows(channels::kFetchingWords));
  music->release("load_url");
  settle();
  // Asserted before the result is read, since the next line takes the value out of the future.
  ASSERT_TRUE(loaded.is_ready());
  EXPECT_EQ(loaded.get().get("success"_kw), Value(true));
  EXPECT_FALSE(shows(channels::kFetchingWords));
  (void)channels::dispose_all();
  // Gives anything the disposal posted its turn while the scripted outputs and the background slot
  // are still in place; both go when the test returns.
  settle();
}

// The join form's error once outlived the form: after Cancel it stayed under Join and Create, and
// moved them, so the next click missed.
TEST_F(SessionTabTest, CancelTakesTheJoinFormsErrorWithIt) {
  backend->sessions().set_session_intents(true);
  show(member_authority());
  // The rectangle is copied before the form opens. The node it came from may not outlive the next
  // frame, but the copy can still be compared at the end.
  const QRectF create_before = h.rect(text_node("Create Session"));
  tap_text("Join Session");
  tab_cells().join_session_code_draft = Value("zzzz");
  show(member_authority());
  tap_text("Join Session", 0);
  until_received("/v1/session/join-session", 1);
  // The loading action leaves the store once the join has been dealt with, so the error is looked
  // for after that and not merely after the request arrived.
  ASSERT_TRUE(h.loop().pump_until([&] { return ui("ui/loading-action") == "absent"_kw; }, std::chrono::seconds(60)));
  settle();
  // Asserted, because the check after Cancel would mean nothing if the error had never been shown.
  ASSERT_TRUE(shows("No session has that code."));
  tap_text("Cancel");
  settle();
  EXPECT_FALSE(shows("No session has that code."));
  // The message must be gone from the store too, not just hidden with the form, or it could appear
  // again with the next build.
  EXPECT_EQ(ui("ui/api-error-message"), "absent"_kw);
  // Asserted first because text_node returns null when the text is not shown, and the next line
  // needs a node to measure.
  ASSERT_TRUE(shows("Create Session"));
  EXPECT_EQ(h.rect(text_node("Create Session")), create_before) << "the buttons are where they were";
}

// Every action of the tab that the backend refuses, or that cannot reach it, ends with its reason
// shown in the tab, and its controls ready again.
TEST_F(SessionTabTest, EachRefusedActionSaysWhyInTheTab) {
  backend->sessions().set_session_intents(true);
  const char* kUnreachable = "Couldn't reach the server. Check your connection and try again.";
  // Builds a refusal carrying a message of its own, so finding that text in the tab proves that
  // the reason came from the reply.
  auto refusal = [](const char* message) {
    return Reply::edn(Value::map(
        {{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "refused"_kw}, {"message"_kw, message}})}}));
  };
  // `reason` must be missing before the action and shown after it. `also_shown` tells which state
  // the tab ended in: a failed leave still offers "Leave Session", a refused open is back at "Open
  // Session", and a refused close still lists "Members:".
  struct Row {
    const char* name;
    std::function<Value()> arrange;  // places the user; the authority to show the tab with
    const char* path;
    std::optional<Reply> reply;  // nullopt: the backend's own answer
    std::function<void()> act;
    const char* reason;
    const char* also_shown;
  };
  // The first two rows need a user outside any session, so they come before the rows that place
  // the user in one. Each later place_in moves the user on to a new session.
  const std::vector<Row> rows = {
      {"a room code nobody has", [] { return member_authority(); }, "/v1/session/join-session", std::nullopt,
       [&] {
         tap_text("Join Session");
         tab_cells().join_session_code_draft = Value("zzzz");
         show(member_authority());
         tap_text("Join Session", 0);
       },
       "No session has that code.", "Cancel"},
      {"a refused create", [] { return member_authority(); }, "/v1/session/create-hosted-session",
       refusal("You host too many sessions."), [&] { tap_text("Create Session"); }, "You host too many sessions.",
       "Join Session"},
      {"a leave that cannot reach the backend",
       [&] {
         place_in(bo, false);
         return member_authority();
       },
       "/v1/session/leave-session", Reply::dropped(), [&] { tap_text("Leave Session"); }, kUnreachable,
       "Leave Session"},
      {"a refused open",
       [&] {
         place_in(user, false);
         return host_authority();
       },
       "/v1/session/set-session-open", refusal("The session cannot open now."), [&] { tap_text("Open Session"); },
       "The session cannot open now.", "Open Session"},
      {"a refused close of an open session",
       [&] {
         place_in(user, true);
         return host_authority();
       },
       "/v1/session/set-session-open", refusal("The session cannot close now."),
       [&] {
         tap_text("Close Session");
         tap_text("Confirm");
       },
       "The session cannot close now.", "Members:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_tab_cells();
    // Drops what earlier rows set up, so a row with no reply of its own gets the backend's real
    // answer.
    backend->clear_replies();
    // The message and the stage live in the store, which resetting the cells does not touch. A
    // reason left from the previous row would fail the check made before acting.
    tx::set_ui_many(Value::map({{"ui/api-error-message"_kw, Value()}, {"ui/session-stage"_kw, "chooser"_kw}}));
    const Value authority = r.arrange();
    if (r.reply) backend->queue_reply(r.path, *r.reply);
    // The last two rows use the same path: the refused close starts with 1 request already
    // received and has to wait for the second, not be satisfied by the first.
    const std::size_t sent = backend->requests_to(r.path).size();
    show(authority);
    ASSERT_FALSE(shows(r.reason));
    r.act();
    until_received(r.path, sent + 1);
    ASSERT_TRUE(h.loop().pump_until([&] { return ui("ui/loading-action") == "absent"_kw; }, std::chrono::seconds(60)));
    settle();
    EXPECT_TRUE(shows(r.reason)) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows(r.also_shown));
  }
}

// Listening that stops at once, counting the stops.
class CountedListening final : public app::action::recording::ListeningActions {
 public:
  // Both ways of stopping feed one counter, so a stop is seen whichever is called, and calling the
  // two in turn would count as 2.
  async::Future<Value> stop_listening_for_control() override { return stop(); }
  async::Future<Value> stop_listening() override { return stop(); }
  int stops = 0;

 private:
  // The future is ready when returned, so the code that awaits the stop goes on without a further
  // event.
  async::Future<Value> stop() {
    ++stops;
    return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
  }
};

// The backend forgot the session the user is in (it restarted without it): the next change is
// answered :session-not-found, and the user is taken out of it to the session list with a message,
// instead of sending more changes into nothing.
TEST_F(SessionTabTest, ASessionTheBackendNoLongerKnowsIsLeftForTheListWithAMessage) {
  backend->sessions().set_session_intents(true);
  auto listening = std::make_shared<CountedListening>();
  SlotScope<std::shared_ptr<app::action::recording::ListeningActions>> fake_listening(
      app::action::recording::listening_actions_slot(), listening);
  // Joins the two halves for this test: the action layer reports the missing session through this
  // slot, and the lifecycle code then takes the user out of it.
  SlotScope<app::action::session::SessionGone> gone(app::action::session::session_gone_slot(), [](Value id) {
    (void)app::session::lifecycle::leave_vanished_session(std::move(id));
  });
  const std::string id = place_in(user, false);
  // A second session that stays on the backend, so the reloaded list has an entry to show once Den
  // is gone.
  const std::string other = backend->sessions().host_session(user, "Attic");
  // Deletes Den on the backend without telling the app: the store still has the user in it, which
  // is the disagreement the next press runs into.
  backend->sessions().answer_intent(user, "delete-session"_kw, Value::map({{"session-id"_kw, id}}));
  // Starts on another tab, so ending on tab 3 shows that the user was moved there.
  tx::set_context_tab(Value(0));
  show(host_authority());

  tap_text("Open Session");
  until_received("/v1/session/set-session-open");
  ASSERT_TRUE(h.loop().pump_until([&] { return shows("Attic"); }, std::chrono::seconds(60))) << "the list is reloaded";
  settle();
  EXPECT_EQ(app::state::queries::current_session_id(), Value());
  EXPECT_EQ(ui("ui/context-tab"), Value(std::int64_t{3})) << "the Session tab is shown";
  EXPECT_EQ(listening->stops, 1);
  EXPECT_TRUE(shows(app::session::lifecycle::kSessionGoneMessage)) << ::testing::PrintToString(texts());
  EXPECT_TRUE(shows("Create Session"));
  EXPECT_FALSE(shows("Den"));

  // A refusal for a session that is not the current one changes nothing of the kind.
  tx::set_ui_value("ui/current-session-id"_kw, Value(other));
  // Counted before the call, so the wait below is for this hide and not for an earlier one.
  const std::size_t hides = backend->requests_to("/v1/session/hide-session").size();
  (void)tx::hide_session(Value(id));
  until_received("/v1/session/hide-session", hides + 1);
  // The refusal concerns Den while Attic is current. Had it been taken for the current session,
  // this id would have been cleared and the stops would have risen to 2.
  EXPECT_EQ(app::state::queries::current_session_id(), Value(other));
  EXPECT_EQ(listening->stops, 1);
}

// In the narrow layout the join form is a page of its own that holds the list; this follows the
// way in, a Back that is held off, and a Back that works.
TEST_F(SessionTabTest, TheNarrowTabTurnsIntoTheJoinPageWhoseBackReturnsUnlessAnActionRuns) {
  tab_cells().session_list_requested_for_user_id = Value(user.user_id);
  tx::set_ui_many(
      edn::read("{:ui/session-list [{:session/id \"b\" :session/name \"Theirs\" :session/host {:user/id \"user-bo\" "
                ":user/display-name \"Bo\"}}]"
                " :ui/session-list-status :loaded}"));
  backend->set_reply(std::string(kList), std::move(Reply::never()));
  // The second argument picks the mobile layout in a box 320 wide instead of 420.
  show(member_authority(), true);
  EXPECT_FALSE(shows("Theirs")) << "no list beside a closed session";
  EXPECT_TRUE(shows("Create Session"));
  tap_text("Join Session");
  EXPECT_TRUE(tab_cells().join_session_input_open);
  EXPECT_TRUE(shows("Join a Session"));
  EXPECT_TRUE(shows("Theirs")) << "the page holds the list";
  EXPECT_TRUE(shows("Join")) << "a compact join per row";
  EXPECT_FALSE(shows("Create Session"));
  EXPECT_EQ(h.find("text-field"_kw), nullptr) << "the room code goes through the sheet";

  // While a session action runs, Back does nothing.
  tx::set_ui_value("ui/loading-action"_kw, "create-hosted-session"_kw);
  settle();
  // Looks the button up afresh for each tap and hands out a point, not a node, because every tap
  // draws a frame that frees the nodes found before it.
  const auto back = [this] {
    for (const RenderNode* n : h.find_all("tooltip"_kw))
      if (n->element().prop("text"_kw) == Value("Back")) return ui::testing::UiHarness::rect(n).center();
    ADD_FAILURE() << "no Back";
    return QPointF();
  };
  tap(back());
  settle();
  EXPECT_TRUE(shows("Join a Session"));
  conn::app_transact(
      Value::vector({Value::vector({"db/retract"_kw, app::state::db::ui_ref(), "ui/loading-action"_kw})}));
  // The loading action was retracted just above, which is the only thing that changed since the
  // Back that did nothing.
  settle();
  tap(back());
  settle();
  EXPECT_FALSE(tab_cells().join_session_input_open);
  EXPECT_FALSE(shows("Join a Session"));
  EXPECT_TRUE(shows("Create Session"));
}

// Takes a join from a listed card through its refusal: the card is marked as joining, then the
// mark goes, the dialog appears and the list is asked for again.
TEST_F(SessionTabTest, AListedJoinRefusedAsClosedShowsTheDialogOnceAndReloads) {
  tx::set_ui_many(Value::map(
      {{"ui/session-list"_kw, edn::read("[{:session/id \"s-9\" :session/name \"Closed\" :session/host \"user-bo\"}]")},
       {"ui/session-list-status"_kw, "loaded"_kw}}));
  // The list reply repeats the seeded entry, so the requests at mounting and after the refusal do
  // not take the card away.
  backend->set_reply(
      std::string(kList),
      Reply::edn(edn::read(
          "{:success true :sessions [{:session/id \"s-9\" :session/name \"Closed\" :session/host \"user-bo\"}]}")));
  backend->set_reply("/v1/session/join-session",
                     Reply::edn(edn::read("{:success false :error {:code :session-closed :message \"closed\"}}")));
  show(member_authority());
  // Mounting may already have asked for the list, so the reload is recognised as one request more
  // than were there before the press.
  const std::size_t lists_before = backend->requests_to(kList).size();
  // The listed card's join button is the last "Join Session".
  tap_text("Join Session", 0);  // the listed card's, above the join controls
  EXPECT_EQ(tab_cells().joining_session_id, Value("s-9"));
  until_received("/v1/session/join-session");
  until_received(kList, lists_before + 1);
  // This refusal clears the mark, so the card is ready for another try by the time the dialog is
  // shown.
  EXPECT_EQ(tab_cells().joining_session_id, Value());
  EXPECT_TRUE(shows("Session is not open"));
  EXPECT_TRUE(shows("Ask the host to open the session and try joining again."));
  tap_text("OK");
  // Thirty frames give the dialog time to leave the screen after the press on OK.
  h.step(30);
  EXPECT_FALSE(shows("Session is not open"));
}

TEST_F(SessionTabTest, AListedJoinRefusedAfterTheTabClosedShowsNothing) {
  tx::set_ui_many(Value::map(
      {{"ui/session-list"_kw, edn::read("[{:session/id \"s-9\" :session/name \"Closed\" :session/host \"user-bo\"}]")},
       {"ui/session-list-status"_kw, "loaded"_kw}}));
  // The 300 ms leave room to take the tab away between the request and its refusal.
  backend->set_reply("/v1/session/join-session",
                     std::move(Reply::edn(edn::read("{:success false :error {:code :session-closed}}"))).after(300ms));
  show(member_authority());
  tap_text("Join Session", 0);  // the listed card's, above the join controls
  until_received("/v1/session/join-session");
  // The overlay host stays mounted without the tab, so a dialog would still have a place to
  // appear; its absence below is due to the tab having left.
  h.mount(overlay_host(sized_box(420, 900)));  // the tab leaves
  h.loop().advance(400ms);
  settle();
  EXPECT_FALSE(shows("Session is not open"));
  EXPECT_EQ(tab_cells().joining_session_id, Value("s-9")) << "shown nowhere, kept like any other failure";
}

// The tooltips carry the state: an entry the user hosts offers "Delete", another's offers
// "Remove", and once armed each changes to a "Press again" text. Tapping by tooltip thus also
// checks that the button is in the expected state.
TEST_F(SessionTabTest, DeleteAndHideWithinTheirWindow) {
  tx::set_ui_many(
      Value::map({{"ui/session-list"_kw,
                   edn::read("[{:session/id \"mine\" :session/name \"Mine\" :session/host \"user-ada\"}"
                             " {:session/id \"theirs\" :session/name \"Theirs\" :session/host \"user-bo\"}]")},
                  {"ui/session-list-status"_kw, "loaded"_kw}}));
  // The list request stays unanswered, so the two seeded entries are not replaced while the test
  // works on them.
  backend->set_reply(std::string(kList), std::move(Reply::never()));
  show(member_authority());
  tap_tooltip("Delete Mine");
  EXPECT_EQ(tab_cells().delete_confirm_session_id, Value("mine"));
  tap_tooltip("Remove Theirs from your list");
  // One cell holds the armed id, so arming Theirs overwrites Mine, and two entries cannot be armed
  // together.
  EXPECT_EQ(tab_cells().delete_confirm_session_id, Value("theirs")) << "arming one disarms the other";
  h.step(static_cast<int>(kDeleteConfirmWindow / Surface::kFrameInterval) + 2);
  EXPECT_EQ(tab_cells().delete_confirm_session_id, Value()) << "lapsed after 4 s";
  tap_tooltip("Remove Theirs from your list");
  tap_tooltip("Press again to remove Theirs from your list");
  until_received("/v1/session/hide-session");
  EXPECT_EQ(bodies("/v1/session/hide-session").at(0), Value::map({{"session-id"_kw, "theirs"}}));

  // A refused deletion puts the entry back.
  backend->set_reply("/v1/session/delete-session", Reply::edn(edn::read("{:success false :error {:code :nope}}")));
  tap_tooltip("Delete Mine");
  tap_tooltip("Press again to permanently delete Mine");
  until_received("/v1/session/delete-session");
  // Looks in the store's list rather than on the screen: the entry must be back in the data from
  // which the tab is drawn.
  bool back = false;
  for (const Value& s : ui("ui/session-list").items()) back = back || s.get("session/id"_kw) == Value("mine");
  EXPECT_TRUE(back);
}

// Hiding the session the user is in takes two requests in a fixed order, leave and then hide, and
// the second depends on the success of the first.
TEST_F(SessionTabTest, HidingTheCurrentSessionLeavesFirstAndAFailedLeaveHidesNothing) {
  place_in(bo, false);
  show(member_authority());
  backend->set_reply("/v1/session/leave-session", Reply::edn(edn::read("{:success false :error {:code :nope}}")));
  // Finds the button by the start of its tooltip, since the text differs between the first press
  // and the armed one. It returns right after the tap, because the tap frees the nodes still to be
  // looped over.
  const auto press_hide = [&](bool armed) {
    for (const RenderNode* t : h.find_all("tooltip"_kw)) {
      const std::string tip(t->element().prop("text"_kw).as_string());
      if (tip.rfind(armed ? "Press again to remove Den" : "Remove Den", 0) == 0) {
        tap(ui::testing::UiHarness::rect(t).center());
        return;
      }
    }
    ADD_FAILURE() << "no hide button";
  };
  press_hide(false);
  press_hide(true);
  until_received("/v1/session/leave-session");
  // until_received has settled by now, so a hide sent in spite of the refused leave would have
  // arrived and be counted here.
  EXPECT_TRUE(backend->requests_to("/v1/session/hide-session").empty());
  backend->set_reply("/v1/session/leave-session", Reply::edn(edn::read("{:success true}")));
  press_hide(false);
  press_hide(true);
  until_received("/v1/session/hide-session");
  // One refused leave and one accepted: the second try starts with the leave again instead of
  // going straight to the hide.
  EXPECT_EQ(backend->requests_to("/v1/session/leave-session").size(), 2u);
}

// Drives the member editor through three saves: nothing changed, only the colour changed, and both
// changed with the name refused.
TEST_F(SessionTabTest, MemberEditSendsOnlyWhatChangedAndModerationPayloadsGoOutAsReceived) {
  const std::string id = place_in(user, true);
  backend->sessions().place(bo, id);
  // place_in applied its snapshot before Bo joined, so a fresh one is applied to bring the second
  // member into the store.
  app::sync::reconcile::apply_session_placed(backend->sessions().snapshot(id));
  show(host_authority());
  const Value members = app::state::queries::subscribe_to_session_members()->value();
  ASSERT_EQ(members.count(), 2u);
  Value self, other;
  for (const Value& m : members.items()) (m.get("self?"_kw).truthy() ? self : other) = m;

  // Nothing changed: the editor closes without a request.
  tab_cells().editing_member_id = self.get("id"_kw);
  // The editor is opened by writing its cells, with the draft equal to the current name and no
  // colour drafted, so a save finds nothing to send.
  tab_cells().member_display_name_draft = self.get("display-name"_kw);
  show(host_authority());
  tap_text("Save");
  settle();
  EXPECT_EQ(tab_cells().editing_member_id, Value());
  EXPECT_TRUE(backend->requests_to("/v1/session/update-display-name").empty());

  // Colour only.
  tab_cells().editing_member_id = self.get("id"_kw);
  // The same name with a space on either side: once trimmed it equals the current one, so only the
  // colour counts as changed.
  tab_cells().member_display_name_draft =
      Value(std::string(" ") + std::string(self.get("display-name"_kw).as_string()) + " ");
  tab_cells().member_display_color_draft = edn::read("{:hue 30.0 :saturation 0.5 :brightness 0.5}");
  show(host_authority());
  tap_text("Save");
  until_received("/v1/user/update-display-color");
  EXPECT_TRUE(backend->requests_to("/v1/session/update-display-name").empty());

  // A failed name sends no colour.
  backend->set_reply("/v1/session/update-display-name", Reply::edn(edn::read("{:success false :error {:code :nope}}")));
  tab_cells().editing_member_id = self.get("id"_kw);
  // Name and colour both differ now. The name goes out first, and its refusal has to hold the
  // colour back.
  tab_cells().member_display_name_draft = Value("Countess");
  tab_cells().member_display_color_draft = edn::read("{:hue 90.0 :saturation 0.5 :brightness 0.5}");
  show(host_authority());
  tap_text("Save");
  until_received("/v1/session/update-display-name");
  // The single colour request is the one from the save before; a second would mean that the colour
  // was sent although the name had failed.
  EXPECT_EQ(backend->requests_to("/v1/user/update-display-color").size(), 1u);
  EXPECT_EQ(tab_cells().editing_member_id, self.get("id"_kw)) << "the editor stays open";
  EXPECT_EQ(tab_cells().member_display_name_draft, Value("Countess"));
}

TEST_F(SessionTabTest, ModerationPayloadsGoOutAsReceived) {
  const std::string id = place_in(user, true);
  backend->sessions().place(bo, id);
  app::sync::reconcile::apply_session_placed(backend->sessions().snapshot(id));
  // The request is written to the store only. The test looks at the payloads that go out, not at
  // what the backend makes of them.
  tx::set_ui_value(
      "ui/join-requests"_kw,
      edn::read("[{:join-request/id \"jr-1\" :join-request/user {:user/id \"u-9\" :user/display-name \"Pia\"}}]"));
  show(host_authority());
  tap_text("Approve");
  until_received("/v1/session/approve-join-request");
  tap_text("Reject");
  until_received("/v1/session/reject-join-request");
  EXPECT_EQ(bodies("/v1/session/approve-join-request").at(0),
            Value::map({{"session-id"_kw, id}, {"join-request-id"_kw, "jr-1"}}));
  EXPECT_EQ(bodies("/v1/session/reject-join-request").at(0),
            Value::map({{"session-id"_kw, id}, {"join-request-id"_kw, "jr-1"}}));

  // The manage menu's entries, as the menu would call them when chosen.
  const RenderNode* menu = h.find("popup-menu-button"_kw);
  ASSERT_NE(menu, nullptr) << "the host manages the other member";
  // The menu's entries are a boxed function held in a property. Calling it gives the entries
  // without opening the menu on screen.
  const auto* entries = unbox<MenuEntriesFn>(menu->element().prop("entries"_kw));
  ASSERT_NE(entries, nullptr);
  // Runs every entry, so the kick and the grant both go out for the same member.
  for (const MenuEntry& e : (*entries)()) invoke(e.on_select);
  until_received("/v1/session/kick");
  until_received("/v1/session/grant-collaborative-control");
  Value other;
  for (const Value& m : app::state::queries::subscribe_to_session_members()->value().items())
    if (!m.get("self?"_kw).truthy()) other = m;
  // A kick names the member twice, by user id and by membership id, while the grant below carries
  // the membership id alone.
  EXPECT_EQ(bodies("/v1/session/kick").at(0), Value::map({{"session-id"_kw, id},
                                                          {"target-user-id"_kw, other.get("user-id"_kw)},
                                                          {"target-member-id"_kw, other.get("id"_kw)}}));
  EXPECT_EQ(bodies("/v1/session/grant-collaborative-control").at(0),
            Value::map({{"session-id"_kw, id}, {"target-member-id"_kw, other.get("id"_kw)}}));
}

// A click acts on the request whose row was under the pointer when it was pressed: the rows laid out
// anew during the click (the first request settled elsewhere) bring another request's Approve under
// the pointer, and that one is never sent.
TEST_F(SessionTabTest, AClickOnARequestsRowActsOnTheRequestDrawnThereWhenItWasPressed) {
  const std::string id = place_in(user, true);
  // Two requests, so that when the first goes the second one's row moves up to its place.
  const Value both = edn::read(
      "[{:join-request/id \"jr-1\" :join-request/user {:user/id \"u-8\" :user/display-name \"Pia\"}}"
      " {:join-request/id \"jr-2\" :join-request/user {:user/id \"u-9\" :user/display-name \"Quin\"}}]");
  tx::set_ui_value("ui/join-requests"_kw, both);
  show(host_authority());
  const RenderNode* approve = text_node("Approve");
  ASSERT_NE(approve, nullptr);
  // The point is taken once, before the press. It is a plain value and stays valid while the nodes
  // under it are replaced.
  const QPointF at = ui::testing::UiHarness::rect(approve).center();
  router.move(at, false);
  h.step();
  router.press(at);
  // With jr-1 gone, settling lays the rows out anew between press and release, which puts the
  // Approve of jr-2 under a pointer that has not moved.
  tx::set_ui_value("ui/join-requests"_kw, Value::vector({both.nth(1)}));
  settle();
  // Makes sure the rows really changed before the release; otherwise this would be an ordinary
  // click.
  ASSERT_FALSE(shows("Pia"));
  router.release(at);
  h.step();
  // Sent after whatever the click sent, so received after it.
  tap_text("Reject");
  until_received("/v1/session/reject-join-request");
  // The loop accepts a click that sent nothing as well as one that sent jr-1. An approval of jr-2
  // is what fails it.
  for (const Value& body : bodies("/v1/session/approve-join-request"))
    EXPECT_EQ(body, Value::map({{"session-id"_kw, id}, {"join-request-id"_kw, "jr-1"}})) << "only the one pressed";
  // Just one rejection, for jr-2: that row is the only one left, so the deliberate tap on Reject
  // belongs to it.
  EXPECT_EQ(bodies("/v1/session/reject-join-request"),
            std::vector<Value>{Value::map({{"session-id"_kw, id}, {"join-request-id"_kw, "jr-2"}})});
}

// Collaborative control goes out by the member's state: the menu offers revoking to a member who
// holds it and granting to one who does not, and each sends the member's id as received.
TEST_F(SessionTabTest, CollaborativeControlMenuSendsGrantOrRevokeByTheMembersState) {
  const std::string id = place_in(user, true);
  backend->sessions().place(bo, id);
  app::sync::reconcile::apply_session_placed(backend->sessions().snapshot(id));
  Value other;
  for (const Value& m : app::state::queries::subscribe_to_session_members()->value().items())
    if (!m.get("self?"_kw).truthy()) other = m;
  // Without a second member the variable would still be nil, and the ids read from it below would
  // be meaningless.
  ASSERT_TRUE(other.is_map());
  // `holds` is written to the store before the menu is built; `label` and `route` are what the
  // menu must then offer and send.
  struct Case {
    bool holds;
    const char* label;
    const char* route;
  };
  const std::vector<Case> cases = {{true, "Revoke collaborative control", "/v1/session/revoke-collaborative-control"},
                                   {false, "Grant collaborative control", "/v1/session/grant-collaborative-control"}};
  for (const Case& c : cases) {
    // Changes the membership in the local store only. The menu is built from that state, so the
    // backend need not agree.
    conn::app_transact(Value::vector({Value::map({{"session-membership/id"_kw, other.get("id"_kw)},
                                                  {"session-membership/collaborative-control?"_kw, c.holds}})}));
    show(host_authority());
    const RenderNode* menu = h.find("popup-menu-button"_kw);
    ASSERT_NE(menu, nullptr) << c.route;
    const auto* entries = unbox<MenuEntriesFn>(menu->element().prop("entries"_kw));
    ASSERT_NE(entries, nullptr);
    // The labels are collected for the check below, and only the matching entry is invoked, so the
    // member is not kicked between the two cases.
    std::vector<std::string> labels;
    for (const MenuEntry& e : (*entries)()) {
      labels.push_back(e.label);
      if (e.label == c.label) invoke(e.on_select);
    }
    EXPECT_THAT(labels, ::testing::Contains(std::string(c.label)));
    until_received(c.route);
    EXPECT_EQ(bodies(c.route).at(0), Value::map({{"session-id"_kw, id}, {"target-member-id"_kw, other.get("id"_kw)}}))
        << c.route;
  }
  // One request per route over both cases: neither state sent the other's request.
  EXPECT_EQ(backend->requests_to("/v1/session/revoke-collaborative-control").size(), 1u);
  EXPECT_EQ(backend->requests_to("/v1/session/grant-collaborative-control").size(), 1u);
}

// The listed cards keep their handlers across rebuilds of the tab: typing a room code rebuilds the
// tab but neither rebuilds nor repaints a listed card.
TEST_F(SessionTabTest, TypingARoomCodeLeavesTheListedCardsAlone) {
  const char* list =
      "[{:session/id \"s-7\" :session/name \"Moor\" :session/host \"user-bo\"}"
      " {:session/id \"s-8\" :session/name \"Fen\" :session/host \"user-bo\"}]";
  tx::set_ui_many(Value::map({{"ui/session-list"_kw, edn::read(list)}, {"ui/session-list-status"_kw, "loaded"_kw}}));
  // The answer to the list request repeats the seeded list, so a reply coming in leaves the cards
  // with equal values.
  backend->set_reply(std::string(kList),
                     Reply::edn(Value::map({{"success"_kw, true}, {"sessions"_kw, edn::read(list)}})));
  // Opened before mounting, so the room code field is there to type into.
  tab_cells().join_session_input_open = true;
  show(member_authority());
  const std::vector<RenderNode*> cards = h.find_all("session-tab-listed-card"_kw);
  ASSERT_EQ(cards.size(), 2u);
  // The address of each card's first child serves as its identity. These pointers are only
  // compared later and not followed.
  std::vector<const RenderNode*> inner;
  for (const RenderNode* c : cards) inner.push_back(&c->child(0));
  RenderNode* field = h.find("text-field"_kw);
  ASSERT_NE(field, nullptr);
  const std::uint64_t builds = session_tab_body_builds();
  // Typing is imitated by calling the field's change handler with the new text.
  invoke(field->element().prop("on-changed"_kw), {Value("AB")});
  h.step();
  // Without a rebuild of the tab the checks below would hold for no reason.
  EXPECT_GT(session_tab_body_builds(), builds) << "the tab rebuilt";
  EXPECT_EQ(tab_cells().join_session_code_draft, Value("AB"));
  const std::vector<RenderNode*> after = h.find_all("session-tab-listed-card"_kw);
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(&after[i]->child(0), inner[i]) << "card " << i << " kept its subtree";
    // The damage is the area repainted by the last frame, here the single step after typing. The
    // card's rectangle is rounded outwards to whole pixels, so a repaint that touches only its
    // edge counts too.
    EXPECT_FALSE(h.surface().last_damage().intersects(h.rect(after[i]).toAlignedRect()))
        << "card " << i << " was repainted";
  }
}

}  // namespace session_tab_test
}  // namespace zorva::ui::features::session_context
