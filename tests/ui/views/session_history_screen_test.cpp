// The session history screen offscreen against the development backend on loopback, on the fake
// clock, with a temporary downloads folder: the switches, Delete, Export, the cells across close
// and reopen, and a selection reaching the clipboard.
#include "ui/views/session_history_screen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/action/transactions_sign_out.h"
#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/export.h"
#include "app/state/queries.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_session.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "devbackend/dev_backend.h"
#include "support/fake_clipboard.h"
#include "support/ui/backend_screen_fixture.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/selectable_text.h"
#include "ui/widgets/bottom_anchored_scroll_view.h"

namespace zorva::ui::views::session {
namespace session_history_screen_test {

namespace state = app::state;
using testing::UiHarness;
// Serves both to queue canned replies for this path and to look up the requests that reached it.
constexpr std::string_view kDelete = "/v1/session/delete-transcripts";

// Icons are found as text nodes, so an icon name becomes its code point and then UTF-8, the form
// the "text" prop is compared in. The result is dereferenced unchecked: pass only names that
// icon_code_point knows.
std::string glyph(const char* name) {
  const char32_t cp = *icon_code_point(name);
  return QString::fromUcs4(&cp, 1).toStdString();
}

// A saver whose saves complete when the test says.
class HeldSaver final : public platform::FileSaver {
 public:
  // Keeps the bytes as a string and returns a future that stays pending until the test completes
  // it. Each call replaces the completer, so only the latest save can be finished, while `saved`
  // counts them all.
  async::Future<std::string> save_file(std::string, std::vector<std::uint8_t> bytes, std::string,
                                       std::string) override {
    saved.emplace_back(bytes.begin(), bytes.end());
    completer = std::make_unique<async::Completer<std::string>>();
    return completer->future();
  }
  std::vector<std::string> saved;
  std::unique_ptr<async::Completer<std::string>> completer;
};

// Each test starts signed in, hosting one session that is also the current one, with the export
// saver pointed at a temporary folder.
class HistoryScreen : public testing::BackendScreenTest {
 protected:
  HistoryScreen() : BackendScreenTest({1000, 700}) {}

  // The cells, live transcripts, connection and sync queue outlive a single test, so they are put
  // back to a known state before the base fixture starts. Sign-in comes before hosting because the
  // session is hosted for that user, and the snapshot is then applied locally to make it the
  // current session.
  void SetUp() override {
    reset_transcript_history_cells();
    state::queries::publish_live_user_transcripts(Value());
    state::queries::publish_remote_live_transcripts(Value());
    state::connection::init(state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    BackendScreenTest::SetUp();
    sign_in(user);
    state::transactions::publish_signed_in(user.user_id, user.email);
    sid = backend->sessions().host_session(user, "Den");
    app::sync::reconcile::apply_session_placed(backend->sessions().snapshot(sid));
    ASSERT_EQ(state::queries::current_session_id(), Value(sid));
    // The lambda reads `downloads` at the time of each save, so the folder can be set after this
    // line and a test can redirect later exports by assigning the member. The saver that was
    // installed before is kept for TearDown.
    saver_before = state::export_fn::file_saver_slot().install(
        std::make_shared<platform::DownloadsFileSaver>([this] { return downloads.toStdString(); }));
    // Only the path is set; the folder does not exist until an export makes it.
    downloads = dir.path() + "/Downloads";
  }
  // The screen is unmounted first, so nothing on display still uses the cells when they are reset.
  // The earlier saver must go back because the test's own one captures `this`, which is about to
  // be destroyed.
  void TearDown() override {
    h.mount(sized_box(1, 1));
    state::export_fn::file_saver_slot().install(saver_before);
    app::sync::reconcile::reset_for_testing();
    reset_transcript_history_cells();
    BackendScreenTest::TearDown();
  }

  void show() {
    h.mount(transcript_history_screen(Value()));
    h.step(2);
  }
  // A failed ASSERT leaves only this helper, so after a timeout the calling test carries on and
  // its next checks show what was missing. The two steps let the screen rebuild with the new
  // state.
  void pump_until(const std::function<bool()>& done) {
    ASSERT_TRUE(h.loop().pump_until([&] { return done(); }, std::chrono::seconds(60)));
    h.step(2);
  }
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
    h.step(2);
  }
  // Returns the first text node showing the icon's glyph, or null if there is none. Tests also use
  // the null to prove that a button has been swapped for another.
  RenderNode* icon_node(const char* name) const {
    for (RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(glyph(name))) return n;
    return nullptr;
  }
  // The node is looked up at every press, since a rebuild may have replaced the one found earlier.
  void press(const char* icon) {
    RenderNode* n = icon_node(icon);
    ASSERT_NE(n, nullptr) << icon;
    tap(UiHarness::rect(n).center());
  }
  // The history box's text, as one string.
  std::string shown() const {
    std::string out;
    // Spans are joined with nothing between them, so the line breaks in the expected strings come
    // from the spans themselves.
    for (RenderNode* n : h.find_all("selectable-text"_kw))
      for (const Value& span : n->element().prop("spans"_kw).items()) out += span.get("text"_kw).as_string();
    return out;
  }
  // Empty until a delete or export has an outcome. Tests wait for it to fill, so a second action
  // in the same test needs it cleared first or the wait ends at once on the old text.
  std::string message() const { return std::string(transcript_history_export_message()->value().as_string()); }
  // Compares a node's whole text, so a part of a message does not match.
  bool shows_text(const std::string& t) const {
    for (RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(t)) return true;
    return false;
  }
  // Reads the first export's name only; a later export beside it gets another name. The marker for
  // a file that cannot be opened keeps it apart from an empty one.
  std::string exported() const {
    QFile f(downloads + "/zorva-session-history.txt");
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
  }
  // Takes bare attribute and value pairs, without braces, and writes them onto the hosted session.
  // Transcripts stored by earlier calls stay, so calling it again with a new id adds a line.
  void store(const std::string& edn) {
    state::connection::app_transact(edn::read("[{:session/id \"" + sid + "\" " + edn + "}]"));
    h.step(2);
  }
  // `attr` is both the lookup key and the attribute pulled, so nil means that no entity has this
  // id.
  bool stored(const char* attr, const char* id) const {
    return !state::db_api::pull(state::connection::db(), Value::vector({Value::keyword(attr)}),
                                Value::vector({Value::keyword(attr), id}))
                .is_nil();
  }

  std::string sid;
  QTemporaryDir dir;
  QString downloads;
  std::shared_ptr<platform::FileSaver> saver_before;
};

// The line names no speaker, which is why it is shown as "Unknown".
constexpr const char* kOneLine =
    ":session/transcripts [{:session-transcript/id \"tr-1\" :session-transcript/text \"We leave at dawn\""
    " :session-transcript/final? true :session-transcript/started-at #inst \"2024-01-01T00:00:01Z\"}]";
// Stamped one second after the line in kOneLine, so with both stored the event comes second.
constexpr const char* kOneEvent =
    ":session/history-events [{:session-history-event/id \"h1\" :session-history-event/type :player-joined"
    " :session-history-event/actor-display-name \"Bo\" :session-history-event/at #inst \"2024-01-01T00:00:02Z\"}]";

TEST_F(HistoryScreen, SwitchesChangeTheBoxAndTheNextExportAtOnce) {
  store(kOneLine);
  store(kOneEvent);
  show();
  EXPECT_EQ(shown(),
            "[2024-01-01 00:00:01.000Z] Unknown: We leave at dawn\n[2024-01-01 00:00:02.000Z] Bo joined the session\n");

  const std::vector<RenderNode*> switches = h.find_all("switch"_kw);
  ASSERT_EQ(switches.size(), 2u);
  // The switches are found in tree order: index 0 is for events, index 1 for timestamps.
  tap(UiHarness::rect(switches[1]).center());  // Show timestamps
  EXPECT_EQ(is_session_history_include_timestamps()->value(), Value(false));
  EXPECT_EQ(shown(), "Unknown: We leave at dawn\nBo joined the session\n");
  tap(UiHarness::rect(h.find_all("switch"_kw)[0]).center());  // Include Session Change Events
  EXPECT_EQ(shown(), "Unknown: We leave at dawn\n");

  press("download");
  pump_until([&] { return !message().empty(); });
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message().rfind("Session history exported to ", 0), 0u) << message();
  // The file obeys both switches, and unlike the box it has no line break after the last line.
  EXPECT_EQ(exported(), "Unknown: We leave at dawn");
}

TEST_F(HistoryScreen, EventsAloneAreShownOnlyWithTheSwitchAndDeletedWithAnEmptyIdVector) {
  store(kOneEvent);
  // Set before the screen is mounted, so it is built with events already hidden.
  is_session_history_include_events()->reset(Value(false));
  show();
  EXPECT_EQ(shown(), "No session history yet.");

  // The box looks empty, but the event is still stored, so Delete has work to do and does send a
  // request.
  press("delete_outline");
  pump_until([&] { return !message().empty(); });
  EXPECT_EQ(backend->requests_to(kDelete).back().parsed_body,
            Value::map({{"session-id"_kw, sid}, {"transcript-ids"_kw, Value::vector()}}));
  EXPECT_EQ(message(), "Session history deleted.");
  EXPECT_TRUE(shows_text("Session history deleted."));
  EXPECT_FALSE(stored("session-history-event/id", "h1"));
}

TEST_F(HistoryScreen, DeleteWithNothingStoredSendsNothing) {
  // A live line is shown but is not stored: nothing to delete.
  state::queries::publish_live_user_transcripts(Value::map(
      {{"session-id"_kw, sid},
       {"lines"_kw, Value::map({{"seg", edn::read("{:text \"still talking\" :started-at #inst \"2024-01-01T00:00:05Z\""
                                                  " :local-final? false :server-final? false}")}})}}));
  show();
  EXPECT_NE(shown().find("still talking..."), std::string::npos);
  press("delete_outline");
  // No message will come to wait for, so a few fixed steps give a wrongly sent request time to
  // show up.
  h.step(4);
  EXPECT_TRUE(backend->requests_to(kDelete).empty());
  EXPECT_EQ(message(), "");

  // Export differs from Delete here: the live line, unfinished and not stored, is still written to
  // the file.
  press("download");
  pump_until([&] { return !message().empty(); });
  EXPECT_EQ(exported().rfind("[2024-01-01 00:00:05.000Z] ada: still talking...", 0), 0u) << exported();
}

TEST_F(HistoryScreen, AFailedDeleteShowsItsMessageOrTheFallback) {
  store(kOneLine);
  show();
  // The refusal carries its own message, which is shown as it is; the local line must survive
  // because nothing was deleted.
  backend->queue_reply(
      std::string(kDelete),
      devbackend::Reply::edn(edn::read("{:success false :error {:code :nope :message \"Not allowed here.\"}}")));
  press("delete_outline");
  pump_until([&] { return !message().empty(); });
  EXPECT_EQ(message(), "Not allowed here.");
  EXPECT_TRUE(stored("session-transcript/id", "tr-1"));

  // Without this the wait below would end at once on the first failure's message.
  transcript_history_export_message()->reset(Value(""));
  // With no error map in the reply there is no text to show, so the fallback appears.
  backend->queue_reply(std::string(kDelete), devbackend::Reply::edn(edn::read("{:success false}")));
  press("delete_outline");
  pump_until([&] { return !message().empty(); });
  EXPECT_EQ(message(), "Could not delete session history.");
}

TEST_F(HistoryScreen, ExportWritesUtf8KeepsAnEarlierFileNamesTheOneWrittenAndFailsWithoutAFolder) {
  store(
      ":session/transcripts [{:session-transcript/id \"tr-1\" :session-transcript/text \"Caf\u00e9 \U0001F409\""
      " :session-transcript/final? true :session-transcript/started-at #inst \"2024-01-01T00:00:01Z\"}]");
  is_session_history_include_timestamps()->reset(Value(false));
  show();
  press("download");
  pump_until([&] { return !message().empty(); });
  EXPECT_EQ(exported(), "Unknown: Caf\u00e9 \U0001F409");  // no byte-order mark
  const std::string first = (downloads + "/zorva-session-history.txt").toStdString();
  EXPECT_EQ(message(), "Session history exported to " + shown_path(first) + ".");
  EXPECT_TRUE(shows_text(message()));

  store(
      ":session/transcripts [{:session-transcript/id \"tr-2\" :session-transcript/text \"Second\""
      " :session-transcript/final? true :session-transcript/started-at #inst \"2024-01-01T00:00:02Z\"}]");
  transcript_history_export_message()->reset(Value(""));
  press("download");
  pump_until([&] { return !message().empty(); });
  // The plain name is taken by the first export, so the second goes to a numbered name and the
  // message must give that one.
  const QString second = downloads + "/zorva-session-history (2).txt";
  EXPECT_EQ(message(), "Session history exported to " + shown_path(second.toStdString()) + ".");
  EXPECT_EQ(exported(), "Unknown: Caf\u00e9 \U0001F409") << "the first export is kept";
  QFile f(second);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), "Unknown: Caf\u00e9 \U0001F409\nUnknown: Second");
  // The full listing also proves that no other file was left behind. Names come back sorted, and a
  // space sorts before a dot.
  EXPECT_EQ(QDir(downloads).entryList(QDir::Files),
            (QStringList{"zorva-session-history (2).txt", "zorva-session-history.txt"}));

  // A folder that cannot be made (under a regular file), then no folder at all.
  QFile blocker(dir.path() + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Assigning `downloads` redirects the saver already installed.
  for (const QString& folder : {dir.path() + "/file/Downloads", QString()}) {
    downloads = folder;
    transcript_history_export_message()->reset(Value(""));
    press("download");
    pump_until([&] { return !message().empty(); });
    EXPECT_EQ(message(), "Could not export session history.") << folder.toStdString();
    // The flag must drop after a failure too, or the next round's press would find no download
    // button.
    EXPECT_EQ(is_transcript_history_exporting()->value(), Value(false));
    EXPECT_NE(icon_node("download"), nullptr) << "the button is back";
  }
}

TEST(HistoryPath, TheHomeFolderShowsAsATilde) {
  const std::string home = QDir::homePath().toStdString();
  EXPECT_EQ(shown_path(home + "/Downloads/x.txt"), "~/Downloads/x.txt");
  // This path begins with the same characters as the home folder but lies beside it, so a match
  // must end at a folder boundary.
  EXPECT_EQ(shown_path(home + "-other/x.txt"), home + "-other/x.txt");
  EXPECT_EQ(shown_path("/srv/x.txt"), "/srv/x.txt");
}

// The outcome is news for a while: it goes by itself, a newer one restarts its time, and a sign-out
// takes it away, so the next account never sees it.
TEST_F(HistoryScreen, TheMessageGoesAfterAWhileAndAtASignOut) {
  store(kOneLine);
  show();
  press("download");
  pump_until([&] { return !message().empty(); });
  // Stops five seconds before the first message is due to go.
  h.loop().advance(kHistoryMessageLifetime - std::chrono::seconds(5));
  h.step(2);
  EXPECT_FALSE(message().empty());
  press("download");  // a second export: its message counts its own time
  // The first message is still showing, so waiting for any text would end too early; "(2)" occurs
  // only in the second.
  pump_until([&] { return message().find("(2)") != std::string::npos; });
  // The first message's time has now run out by at least five seconds, while the second has used
  // only about ten of its own.
  h.loop().advance(std::chrono::seconds(10));
  h.step(2);
  EXPECT_NE(message().find("(2)"), std::string::npos) << "the first message's time does not end the second";
  h.loop().advance(kHistoryMessageLifetime);
  h.step(2);
  EXPECT_EQ(message(), "");
  EXPECT_FALSE(shows_text("Session history exported to"));

  // An export that ends after its account signed out tells nobody.
  auto held = std::make_shared<HeldSaver>();
  state::export_fn::file_saver_slot().install(held);
  press("download");
  // The save has started and is held, so the sign-out below falls in the middle of the export.
  ASSERT_EQ(held->saved.size(), 1u);
  state::transactions::sign_out();
  h.step(2);
  held->completer->complete((downloads + "/zorva-session-history.txt").toStdString());
  h.step(2);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(is_transcript_history_exporting()->value(), Value(false));
}

TEST_F(HistoryScreen, APressDuringAnExportDoesNothing) {
  auto held = std::make_shared<HeldSaver>();
  state::export_fn::file_saver_slot().install(held);
  store(kOneLine);
  // Gives the close button something to clear; otherwise the check after it would pass without the
  // button doing anything.
  state::transactions::set_fullscreen_view("transcript-history"_kw);
  show();
  press("download");
  ASSERT_EQ(held->saved.size(), 1u);
  EXPECT_EQ(icon_node("download"), nullptr);
  ASSERT_NE(icon_node("hourglass_empty"), nullptr);
  press("hourglass_empty");
  export_session_history(Value::vector(), Value::vector());  // the flow itself refuses too
  EXPECT_EQ(held->saved.size(), 1u);

  // Closing the screen does not stop the export; its end still reaches the cells.
  press("close");
  // "absent" is the default handed back when the key has no value, so this shows the view was
  // cleared.
  EXPECT_EQ(state::queries::ui_value("ui/fullscreen-view"_kw, "absent"_kw), Value("absent"_kw));
  // Unmounts the screen before the save ends, so the outcome can only be seen in the cells.
  h.mount(sized_box(1, 1));
  held->completer->complete(std::string());  // an empty path: the file is not there
  h.step(2);
  EXPECT_EQ(message(), "Could not export session history.");
  EXPECT_EQ(is_transcript_history_exporting()->value(), Value(false));
}

TEST_F(HistoryScreen, EscapeClosesTheViewAsItsCloseButtonDoes) {
  state::transactions::set_fullscreen_view("transcript-history"_kw);
  show();
  // Takes the mounted surface, so Escape is routed to the screen on show; the true result means
  // something handled it.
  KeyRouter keys(h.surface());
  EXPECT_TRUE(keys.escape());
  EXPECT_EQ(state::queries::ui_value("ui/fullscreen-view"_kw, "absent"_kw), Value("absent"_kw));
}

TEST_F(HistoryScreen, TheMessageAndSwitchesSurviveCloseAndReopen) {
  store(kOneLine);
  show();
  tap(UiHarness::rect(h.find_all("switch"_kw)[1]).center());
  press("download");
  pump_until([&] { return !message().empty(); });
  // Takes the screen down fully, so whatever the second show() displays comes from the cells and
  // the stored lines.
  h.mount(sized_box(1, 1));
  h.step();
  show();
  EXPECT_EQ(message().rfind("Session history exported to ", 0), 0u) << message();
  EXPECT_TRUE(shows_text(message()));
  EXPECT_EQ(h.find_all("switch"_kw)[1]->element().prop("value"_kw), Value(false));
  EXPECT_EQ(shown(), "Unknown: We leave at dawn\n");
}

TEST_F(HistoryScreen, TheBoxFollowsNewLinesUnlessScrolledUp) {
  std::string rows;
  // Sixty lines one second apart, from 0 to 59000 ms, with ids t100 to t159. The lines added later
  // are stamped from 100001 ms, so they sort below all of these.
  for (int i = 0; i < 60; ++i)
    rows += "{:session-transcript/id \"t" + std::to_string(100 + i) + "\" :session-transcript/text \"line " +
            std::to_string(i) + "\" :session-transcript/final? true :session-transcript/started-at " +
            std::to_string(1000 * i) + "}";
  store(":session/transcripts [" + rows + "]");
  show();
  h.step(3);
  // Finds the controller afresh on each call, since storing a line rebuilds the screen.
  const auto scroll = [&]() -> const ScrollController& {
    auto* s = dynamic_cast<widgets::BottomAnchoredScrollState*>(h.find("bottom-anchored-scroll-view"_kw)->state());
    return *s->scrollController();
  };
  // The text must overflow the box; with nothing to scroll, top and bottom would be the same
  // offset and the checks below would prove nothing.
  ASSERT_GT(scroll().max_extent(), 0);
  EXPECT_EQ(scroll().offset(), scroll().max_extent()) << "starts at the bottom";
  const auto add_line = [&](int i) {
    store(":session/transcripts [{:session-transcript/id \"t" + std::to_string(300 + i) +
          "\" :session-transcript/text \"new " + std::to_string(i) +
          "\" :session-transcript/final? true :session-transcript/started-at " + std::to_string(100000 + i) + "}]");
    h.step(3);
  };
  const double before = scroll().max_extent();
  add_line(1);
  // Shows that the new line made the text taller, so still being at the bottom means the view
  // moved.
  EXPECT_GT(scroll().max_extent(), before);
  EXPECT_EQ(scroll().offset(), scroll().max_extent()) << "follows the new line";

  // The user turns the wheel up (dragging over the text selects it): new lines no longer move it.
  const QRectF box = UiHarness::rect(h.find("bottom-anchored-scroll-view"_kw));
  ASSERT_TRUE(router.wheel(box.center(), QPointF(0, 360)));
  h.step(3);
  const double held = scroll().offset();
  EXPECT_LT(held, scroll().max_extent());
  add_line(2);
  // The offset must stay exactly where the reader left it, although another line has been added
  // below.
  EXPECT_EQ(scroll().offset(), held);
}

TEST_F(HistoryScreen, ASelectionReachesTheClipboard) {
  // Stands in for the clipboard during this test and records each copy.
  zorva::testing::ClipboardScope clipboard;
  store(kOneLine);
  is_session_history_include_timestamps()->reset(Value(false));
  show();
  const QRectF text = UiHarness::rect(h.find("selectable-text"_kw));
  // The drag runs along one height, five pixels below the top, from just inside the left edge to
  // just inside the right, so it stays on the first line.
  router.press(text.topLeft() + QPointF(1, 5));
  router.move(QPointF(text.right() - 1, text.top() + 5), true);
  router.release(QPointF(text.right() - 1, text.top() + 5));
  h.step();
  ASSERT_TRUE(copy_selection(h.surface()));
  ASSERT_EQ(clipboard->copies.size(), 1u);
  // Only the start is compared, so a line break after the selected line would not matter.
  EXPECT_EQ(clipboard->copies[0].rfind("Unknown: We leave at dawn", 0), 0u) << clipboard->copies[0];
}

}  // namespace session_history_screen_test
}  // namespace zorva::ui::views::session
