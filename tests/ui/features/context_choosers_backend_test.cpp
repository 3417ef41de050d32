// Spans session_context_choosers.cpp, prompted_changes.cpp and session.cpp.
// The context choosers and the suggested-changes prompt pressed on screen against the development
// backend over loopback: a mood press reaches :set-context and shows itself pending, with every
// option disabled, until the session's reply catches up, while a refused or unanswered choice goes
// back at once and says why; "No Scene" clears the scene on both
// sides; Submit accepts the kinds still selected and Reject drops the batch, with the choosers
// blocked while the acceptance runs. A stored transcript that names a mood and a location is
// offered as one batch in the prompt. What a chooser says about a failed choice lasts only while
// it is true, and the transport refuses a press in words while a change waits.
#include "ui/features/context_choosers_fixture.h"

namespace zorva::ui::features::session_context {
namespace context_choosers_backend_test {

using namespace literals;
using testing::ContextChoosersBackendTest;
using testing::Control;
using testing::kAccept;
using testing::kReject;
using testing::kSetContext;
namespace conn = app::state::connection;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace prompted = prompted_changes;

TEST_F(ContextChoosersBackendTest, AMoodPressIsPendingUntilTheSessionCatchesUp) {
  show(mood_context_tab(), 3);
  auto state = [&] {
    std::vector<std::string> out;
    for (const Control& c : controls())
      out.push_back(c.label + (c.pressable ? " pressable" : "") + (c.busy ? " busy" : ""));
    return out;
  };
  EXPECT_EQ(state(), (std::vector<std::string>{"Calm pressable", "Fighting pressable", "Tense pressable"}));
  tap(control("Fighting"));
  frames(1);
  EXPECT_EQ(state(), (std::vector<std::string>{"Calm", "Fighting busy", "Tense"}))
      << "the next frame, before any reply";
  EXPECT_EQ(queries::ui_value("ui/loading-action"_kw, Value()), "set-context"_kw);

  until_answered(kSetContext);
  EXPECT_EQ(sent(kSetContext), Value::map({{"session-id"_kw, session_id_}, {"mood"_kw, "Fighting"}}));
  EXPECT_EQ(backend_context("session-context/mood"), Value("mood/fighting"));
  EXPECT_EQ(queries::get_session_mood(), Value("Fighting"));
  EXPECT_EQ(state(), (std::vector<std::string>{"Calm pressable", "Fighting pressable", "Tense pressable"}));
}

TEST_F(ContextChoosersBackendTest, AChoiceThatFailsClearsItsPendingMarkAndSaysWhyAboveTheOptions) {
  struct Row {
    const char* name;
    devbackend::Reply reply;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"refused", devbackend::Reply::edn(edn::read("{:success false :error {:code :forbidden :message \"No.\"}}"), 403),
       "No."},
      {"no answer", devbackend::Reply::dropped(), "Couldn't reach the server. Check your connection and try again."},
  };
  show(mood_context_tab(), 3);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    backend().clear_requests();
    backend().queue_reply(std::string(kSetContext), r.reply);
    tap(control("Tense"));
    until_answered(kSetContext);
    EXPECT_EQ(backend_context("session-context/mood"), Value("mood/calm"));
    EXPECT_EQ(queries::get_selected_mood(), Value("Calm")) << "the choice went back";
    for (const Control& c : controls()) EXPECT_TRUE(c.pressable && !c.busy) << c.label;
    EXPECT_TRUE(shown(r.reason));
  }

  // The next choice takes the message away.
  backend().clear_requests();
  tap(control("Fighting"));
  frames(1);
  EXPECT_FALSE(shown("Couldn't reach the server. Check your connection and try again."));
  until_answered(kSetContext);
  EXPECT_EQ(queries::get_session_mood(), Value("Fighting"));
  EXPECT_FALSE(shown("No."));
}

// "Couldn't reach the server..." says something about the connection: the session stream accepted
// again (what a reconnect ends with) takes it away. A refusal says something about the choice and
// stays.
TEST_F(ContextChoosersBackendTest, AChoosersUnreachableMessageGoesWhenTheBackendIsReachedAgain) {
  const std::string unreachable = "Couldn't reach the server. Check your connection and try again.";
  tx::set_ui_value("ui/visual-style"_kw, "simple"_kw);
  show(row({expanded(mood_context_tab()), expanded(scene_context_tab())}), 3 + 3);  // with Manage Scenes

  backend().queue_reply(std::string(kSetContext), devbackend::Reply::dropped());
  tap(control("Tense"));
  until_answered(kSetContext);
  backend().clear_requests();
  backend().queue_reply(
      std::string(kSetContext),
      devbackend::Reply::edn(edn::read("{:success false :error {:code :forbidden :message \"No.\"}}"), 403));
  tap(control("Crypt"));
  until_answered(kSetContext);
  EXPECT_EQ(backend_context("session-context/scene"), Value());
  EXPECT_TRUE(shown(unreachable));
  EXPECT_TRUE(shown("No.")) << "above the scene options";
  EXPECT_TRUE(control("Crypt").pressable) << "the scene list still lays out below the message";

  app::session::lifecycle::clear_unreachable_message();
  frames(2);
  EXPECT_FALSE(shown(unreachable));
  EXPECT_TRUE(shown("No.")) << "the refusal is not about the connection";
}

// Signing out ends what the choosers said; the next account, or the same one again, starts clean.
TEST_F(ContextChoosersBackendTest, SigningOutAndInAgainLeavesNoChooserMessage) {
  show(mood_context_tab(), 3);
  backend().queue_reply(std::string(kSetContext), devbackend::Reply::dropped());
  tap(control("Tense"));
  until_answered(kSetContext);
  ASSERT_TRUE(shown("Couldn't reach the server. Check your connection and try again."));

  canvas_->set_root(Element());
  frames(1);
  tx::sign_out();
  tx::publish_signed_in(user_.user_id, user_.email);
  app::sync::reconcile::apply_session_placed(backend().sessions().snapshot(session_id_));
  ASSERT_EQ(queries::current_session_id(), Value(session_id_));
  show(mood_context_tab(), 3);
  EXPECT_FALSE(shown("Couldn't reach the server. Check your connection and try again."));
}

// A choice the client gave up on at its limit can still run on the backend once it wakes: when the
// session's own state shows the chosen mood, the message that it failed goes. Until then a sync
// that shows something else keeps it.
TEST_F(ContextChoosersBackendTest, AChoiceReportedAsFailedThatTheSessionShowsAfterAllSaysNothingMore) {
  const std::string unreachable = "Couldn't reach the server. Check your connection and try again.";
  show(mood_context_tab(), 3);
  press_unanswered("Tense");
  EXPECT_EQ(queries::get_selected_mood(), Value("Calm")) << "the choice went back";
  EXPECT_TRUE(shown(unreachable));

  deliver_session_sync();
  EXPECT_TRUE(shown(unreachable)) << "the session still shows Calm";

  // The backend runs the queued request after all.
  backend().sessions().change(session_id_,
                              [](Value w) { return std::move(w).assoc("session-context/mood"_kw, "mood/tense"); });
  deliver_session_sync();
  EXPECT_EQ(queries::get_session_mood(), Value("Tense"));
  EXPECT_FALSE(shown(unreachable));
  for (const Control& c : controls()) EXPECT_TRUE(c.pressable && !c.busy) << c.label;

  // Later changes of the mood do not bring the message back.
  backend().sessions().change(session_id_,
                              [](Value w) { return std::move(w).assoc("session-context/mood"_kw, "mood/calm"); });
  deliver_session_sync();
  EXPECT_FALSE(shown(unreachable));
}

// A press on the transport while a context change waits was once dropped without a word and never
// sent. The blocked row now says why where it was pressed, sends nothing, and takes the next press
// once the change is over; the words go with the change.
TEST_F(ContextChoosersBackendTest, ATransportPressWhileAChangeWaitsIsRefusedInWordsAndTheNextOneIsSent) {
  constexpr std::string_view kPlay = "/v1/session/play", kPause = "/v1/session/pause";
  const std::string busy = features::session::kTransportBusyMessage;
  show(overlay_host(column({mood_context_tab(), features::session::desktop_playback_controls(Value::map({}))})), 3);
  RenderNode* loader = nullptr;
  std::function<void(RenderNode&)> find = [&](RenderNode& n) {
    if (n.element().kind_name() == "playback-transition-loader"_kw) loader = &n;
    for (std::size_t i = 0; i < n.child_count() && loader == nullptr; ++i) find(n.child(i));
  };
  find(*canvas_->surface().root_node());
  ASSERT_NE(loader, nullptr);
  const QPointF play = loader->window_rect().center();
  auto press_play = [&] {
    router_->press(play);
    router_->release(play);
    frames(2);
  };
  auto play_or_pause_sent = [&] { return backend().requests_to(kPlay).size() + backend().requests_to(kPause).size(); };

  backend().clear_requests();
  backend().queue_reply(std::string(kSetContext), devbackend::Reply::never());
  tap(control("Tense"));
  pump_until([&] { return !backend().requests_to(kSetContext).empty(); });
  frames(2);
  EXPECT_FALSE(shown(busy));
  press_play();
  EXPECT_TRUE(shown(busy)) << "said where the user pressed";
  settle();
  EXPECT_EQ(play_or_pause_sent(), 0u);

  // The change gives up at the client's limit: the words go, and the row takes presses again.
  loop().advance(std::chrono::seconds(16));
  pump_until([&] { return queries::ui_value("ui/loading-action"_kw, Value()).is_nil(); });
  frames(2);
  EXPECT_FALSE(shown(busy));
  press_play();
  pump_until([&] { return play_or_pause_sent() == 1; });
  EXPECT_FALSE(shown(busy));
}

TEST_F(ContextChoosersBackendTest, NoSceneClearsTheSceneOnBothSides) {
  tx::set_ui_value("ui/visual-style"_kw, "simple"_kw);
  show(scene_context_tab(), 3);
  tap(control("Crypt"));
  until_answered(kSetContext);
  EXPECT_EQ(sent(kSetContext), Value::map({{"session-id"_kw, session_id_}, {"scene-id"_kw, "p-crypt"}}));
  EXPECT_EQ(backend_context("session-context/scene"), Value("p-crypt"));
  EXPECT_EQ(queries::db_selected_scene_name(conn::db(), Value("No Scene")), Value("Crypt"));

  backend().clear_requests();
  tap(control("No Scene"));
  until_answered(kSetContext);
  const Value body = sent(kSetContext);
  EXPECT_EQ(body, Value::map({{"session-id"_kw, session_id_}, {"scene"_kw, Value()}}));
  EXPECT_TRUE(body.contains("scene"_kw)) << "the scene is sent, as nil";
  EXPECT_EQ(backend_context("session-context/scene"), Value());
  EXPECT_EQ(queries::db_selected_scene_name(conn::db(), Value("No Scene")), Value("No Scene"));
}

TEST_F(ContextChoosersBackendTest, SubmitAcceptsTheSelectedKindsAndRejectDropsTheBatch) {
  backend().sessions().propose_context_changes(
      session_id_, edn::read(R"({:mood "mood/tense" :location "location/vault" :scene "p-crypt"})"));
  deliver_session_sync();
  const Value control_authority = Value::map({{"can-control?"_kw, true}});
  show(row({expanded(mood_context_tab()),
            expanded(stack({prompted::prompted_changes_scrim(), prompted::prompted_changes_prompt(control_authority)},
                           Value::map({{"fit"_kw, "expand"_kw}})))}),
       3 + 5);
  tap(control("Vault"));
  frames(1);
  tap(control("Submit"));
  frames(1);
  EXPECT_TRUE(control("Submit").busy);
  for (const Control& c : controls())
    EXPECT_FALSE(c.pressable) << c.label << ": the acceptance blocks the choosers and the prompt";

  until_answered(kAccept);
  const Value accepted = sent(kAccept);
  EXPECT_EQ(accepted.get("session-id"_kw), Value(session_id_));
  const auto kinds = accepted.get("accept"_kw).items();
  EXPECT_EQ(Value::set(std::vector<Value>(kinds.begin(), kinds.end())), edn::read("#{:mood :scene}"));
  EXPECT_EQ(backend_context("session-context/mood"), Value("mood/tense"));
  EXPECT_EQ(backend_context("session-context/location"), Value("location/tavern")) << "the deselected kind stays";
  EXPECT_EQ(backend_context("session/pending-context-changes"), Value());
  EXPECT_EQ(queries::get_session_mood(), Value("Tense"));
  EXPECT_EQ(queries::unconfirmed_pending_context_changes(conn::db()), Value()) << "the batch is gone from the store";

  backend().sessions().propose_context_changes(session_id_, edn::read(R"({:location "location/vault"})"));
  deliver_session_sync();
  frames(4);
  EXPECT_EQ(prompted::selection().selected_types, edn::read("#{:location}")) << "a new batch starts selected";
  tap(control("Reject"));
  until_answered(kReject);
  EXPECT_EQ(sent(kReject), Value::map({{"session-id"_kw, session_id_}}));
  EXPECT_EQ(backend_context("session-context/location"), Value("location/tavern"));
  EXPECT_EQ(backend_context("session/pending-context-changes"), Value());
  EXPECT_TRUE(backend().requests_to(kAccept).size() == 1u) << "Reject accepts nothing";
}

TEST_F(ContextChoosersBackendTest, ATranscriptNamingAMoodAndALocationIsPromptedAsOneBatch) {
  conn::app_transact(backend().catalog().context_values());
  backend().sessions().set_transcript_analysis(devbackend::proposals::keyword_analysis(backend().catalog()));
  backend().sessions().change(session_id_, [](Value w) {
    return w.assoc("session-settings/prompt-mood-changes?"_kw, true)
        .assoc("session-settings/prompt-location-changes?"_kw, true);
  });
  backend().sessions().add_transcript(session_id_, user_, "Everyone turns tense on the road to the forest.");
  const Value batch = backend_context("session/pending-context-changes");
  EXPECT_EQ(batch.dissoc("session-context-pending-changes/id"_kw),
            edn::read(R"({:session-context-pending-changes/mood "mood/tense"
                          :session-context-pending-changes/location "location/forest"})"));
  EXPECT_EQ(backend_context("session-context/mood"), Value("mood/calm")) << "prompted, not applied";

  deliver_session_sync();
  show(prompted::prompted_changes_prompt(Value::map({{"can-control?"_kw, true}})), 4);
  std::vector<std::string> labels;
  for (const Control& c : controls()) labels.push_back(c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Tense", "Forest", "Reject", "Submit"}));
  EXPECT_EQ(prompted::selection().selected_types, edn::read("#{:mood :location}"));
}

}  // namespace context_choosers_backend_test
}  // namespace zorva::ui::features::session_context
