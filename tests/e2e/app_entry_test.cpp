// The application from its start-up to the signed-in frame against the development backend, in
// an offscreen window on the fake clock: the loader then the form when nobody is remembered, a
// sign-in typed into the form, a restore of a remembered sign-in passing its stages on screen,
// sign-out emptying the form, a failed sign-in keeping what was typed, and a forced sign-out's
// message.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action/recording.h"
#include "app/action/session_hydration.h"
#include "app/action/sign_in_flow.h"
#include "app/api/auth/firebase.h"
#include "app/api/auth/firebase_internal.h"
#include "app/api/auth/firebase_rest.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/session/lifecycle.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "shell/init.h"
#include "shell/loading_screen.h"
#include "shell/login.h"
#include "shell/screen.h"
#include "support/catalog_fixture.h"
#include "support/fake_image_preload.h"
#include "support/fake_playback.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_field.h"
#include "ui/widgets/account_loading_screen.h"

namespace zorva::app {
namespace app_entry_test {

using namespace literals;
using namespace zorva::shell;
namespace session_sync = api::channels::session_sync;

// Listening that stops at once.
class QuietListening final : public action::recording::ListeningActions {
 public:
  // Both ways of stopping give a future that is already complete, so whatever waits for listening
  // to end goes on without real audio.
  async::Future<Value> stop_listening_for_control() override { return ok(); }
  async::Future<Value> stop_listening() override { return ok(); }

 private:
  static async::Future<Value> ok() { return async::Future<Value>::ready(Value::map({{"success"_kw, true}})); }
};

// The credential store answering a read after a keychain's round trip, so the loader has frames
// to show while the restore looks for a remembered sign-in.
class KeychainLike final : public platform::CredentialStore {
 public:
  // Shares ownership of the wrapped store, so the secrets written through this object stay visible
  // to everyone else who holds that store.
  explicit KeychainLike(std::shared_ptr<platform::CredentialStore> inner) : inner_(std::move(inner)) {}
  // Reads alone are slowed down; writing and removing go straight to the inner store. The shared
  // pointer is handed over as an argument so that a read under way does not depend on this object.
  async::Future<std::optional<std::string>> read(std::string key) override { return later(inner_, std::move(key)); }
  async::Future<void> write(std::string key, std::string secret) override { return inner_->write(key, secret); }
  async::Future<void> remove(std::string key) override { return inner_->remove(key); }

 private:
  // A coroutine's parameters are copied into its frame when they are taken by value. Being static
  // and owning both of them, it can outlive the store object and the caller's key while it is
  // suspended.
  static async::Task<std::optional<std::string>> later(std::shared_ptr<platform::CredentialStore> inner,
                                                       std::string key) {
    // The delay runs on the fake clock. run_until moves that clock by 2 ms a step, so one read
    // takes about 50 steps, and it must outlast the two frames of start_app() for the loader to be
    // seen.
    const async::Future<void> trip = async::delay(std::chrono::milliseconds(100));
    co_await trip;
    // The inner store is asked after the delay, so a secret written during the wait is still
    // found.
    const async::Future<std::optional<std::string>> found = inner->read(key);
    co_return co_await found;
  }
  std::shared_ptr<platform::CredentialStore> inner_;
};

// The order matters twice: note_loader() lets the last match win, and the restore test compares
// positions in this list.
const Value kStages[] = {"checking-account"_kw, "opening-account"_kw, "restoring-settings"_kw, "loading-library"_kw,
                         "joining-session"_kw};

// What the loader showed at one frame.
struct Shown {
  // Empty when the ring was on screen without any of the known stage labels; the restore test
  // treats that as a failure.
  std::string label;
  // The ring's progress when the label was first noted, or -1 if the node had no such state.
  double ring;
};

// Runs the real start-up against the development backend, with sound, playback, pictures and
// listening replaced. The tests act through the helpers: they type into the Qt fields, let time
// pass with frames() or run_until(), and read the result back from the render tree.
class AppEntryTest : public testing::CatalogTest {
 protected:
  void SetUp() override {
    // Qt allows no widget before its application object exists, so this comes ahead of everything
    // that might create one.
    ui::testing::offscreen_app();
    CatalogTest::SetUp();
    // Both sign-in modules get this same object. A sign-in made through one of them is thus
    // remembered for the start-up that reads through the other.
    auto keychain = std::make_shared<KeychainLike>(credentials_);
    api::auth::firebase_rest::stores_slot().install({prefs_, keychain});
    api::auth::firebase::install(prefs_, keychain);
    // install() hands back what was there before; it is kept so that TearDown can put it back.
    previous_settings_ = state::preferences::store_slot().install(prefs_);
    // These modules keep their state outside the fixture. Without the resets a test would start
    // with the user, the stream or the typed text of the one before.
    auth::reset_for_testing();
    session::lifecycle::reset_for_testing();
    session_sync::reset_for_testing();
    action::session::reset_asset_hydration_for_testing();
    clear_login_fields();
    reset_orientation_policy_for_testing();
    previous_listening_ = action::recording::listening_actions_slot().install(std::make_shared<QuietListening>());
    backend().add_account(user_);
    // Gives the account a session, so that a sign-in can go through to the session view.
    backend().sessions().host_session(user_, "Home");
    canvas_ = std::make_unique<ui::Canvas>();
    canvas_->resize(1280, 720);
    canvas_->show();
    // The lambda below holds a plain pointer and does not own the canvas. TearDown therefore
    // resets binding_ before canvas_.
    ui::Canvas* canvas = canvas_.get();
    binding_ = std::make_unique<SlotScope<shell::Binding>>(
        shell::binding_slot(),
        shell::Binding{[] {}, [canvas](ui::Element root) { canvas->set_root(std::move(root)); }});
  }
  void TearDown() override {
    // An empty root takes the screen down while the services it uses are still installed, and the
    // frame after it carries that out. Only then do the binding and the canvas go.
    canvas_->set_root(ui::Element());
    frames(1);
    binding_.reset();
    canvas_.reset();
    // The stream is closed before its module is reset, and before the base takes the rest of the
    // set-up down.
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    action::recording::listening_actions_slot().install(previous_listening_);
    state::preferences::store_slot().install(previous_settings_);
    auth::reset_for_testing();
    session::lifecycle::reset_for_testing();
    api::auth::firebase::reset_for_testing();
    action::session::reset_asset_hydration_for_testing();
    clear_login_fields();
    CatalogTest::TearDown();
  }

  // Start-up up to its first frame.
  void start_app() {
    // The future is kept and not awaited, because start-up needs frames to finish and a test may
    // want to look at the screen before it has.
    started_ = shell::main();
    frames(2);
  }
  // Delivers what Qt queued, then one frame of the fake clock.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      // Handling one event may post another. Three rounds deliver such short chains before the
      // clock moves on.
      for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
      loop().advance(ui::Surface::kFrameInterval);
    }
  }
  // Real I/O and frames until `done`; records what the loader showed at each frame. Each step
  // gives real I/O a moment before the fake clock moves, so on a loaded machine the fake clock
  // cannot run through the app's time limits while a reply is still on its way.
  void run_until(const std::function<bool()>& done) {
    // With at most 4000 steps of 2 ms, this covers up to 8 seconds of fake time. The condition is
    // tested before each step, so one that already holds costs no time, apart from the two closing
    // frames.
    for (int i = 0; i < 4000 && !done(); ++i) {
      loop().pump_until(done, std::chrono::milliseconds(1));
      loop().advance(std::chrono::milliseconds(2));
      note_loader();
    }
    // A failed ASSERT leaves this helper and not the test that called it; the test goes on with
    // its own checks.
    ASSERT_TRUE(done()) << "the application did not get there";
    // The condition may turn true in the middle of an update; two more frames let the screen catch
    // up before the test looks at it.
    frames(2);
  }
  // Appends an entry only when the label differs from the last one, so loader_ lists the changes
  // of stage and not the frames. While no loader is on screen nothing is noted.
  void note_loader() {
    ui::RenderNode* ring =
        find([](const ui::RenderNode& n) { return n.element().kind_name() == "loading-logo-progress"_kw; });
    if (ring == nullptr) return;
    // The cast gives null for a state of another type, which is then recorded as -1.
    auto* state = dynamic_cast<ui::widgets::LoadingLogoProgressState*>(ring->state());
    std::string label;
    for (const Value& stage : kStages) {
      const std::string text = loading_label(stage);
      if (find([&](const ui::RenderNode& n) {
            return n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value(text);
          }))
        label = text;  // during a cross-fade the later stage is the one arriving
    }
    if (loader_.empty() || loader_.back().label != label) loader_.push_back({label, state ? state->value() : -1});
  }

  // Looks through the live tree on each call. The helpers here keep no node from one frame to the
  // next, since a rebuild may replace it.
  ui::RenderNode* find(const std::function<bool(const ui::RenderNode&)>& match) {
    return ui::testing::UiHarness::find_in(canvas_->surface().root_node(), match);
  }
  ui::RenderNode* key(const Value& k) {
    return find([&](const ui::RenderNode& n) { return n.element().key() == k; });
  }
  bool loader_shown() {
    return find([](const ui::RenderNode& n) { return n.element().kind_name() == "loading-logo-progress"_kw; });
  }
  bool form_shown() { return key("login-form"_kw) != nullptr; }
  bool session_shown() { return key("ui.views.session/session"_kw) != nullptr; }
  // Null when the node is not on screen; type() and press_enter() check for that before they use
  // the field.
  QLineEdit* edit(const Value& k) {
    ui::RenderNode* n = key(k);
    return n ? ui::text_field_widget(*n) : nullptr;
  }
  // The keys go in at the cursor and do not replace what is there, so a field with text in it has
  // to be cleared first.
  void type(const Value& k, const QString& text) {
    QLineEdit* e = edit(k);
    ASSERT_NE(e, nullptr);
    e->setFocus();
    QTest::keyClicks(e, text);
    frames(1);
  }
  // Return in a field submits the form. The frames after it let the form show its busy button or
  // its message.
  void press_enter(const Value& k) {
    QLineEdit* e = edit(k);
    ASSERT_NE(e, nullptr);
    QTest::keyClick(e, Qt::Key_Return);
    frames(2);
  }
  // An empty string stands for a form without an error line, which lets run_until wait for the
  // line simply by testing for text.
  std::string error_line() {
    ui::RenderNode* n = key("login-error"_kw);
    return n ? std::string(n->element().prop("text"_kw).as_string()) : std::string();
  }
  // The busy state is read from the button's semantics node, as a control that is not enabled. A
  // form without the button counts as not busy.
  bool button_busy() {
    ui::RenderNode* button = key("login-submit"_kw);
    if (button == nullptr) return false;
    ui::RenderNode* s = ui::testing::UiHarness::find_in(
        button, [](const ui::RenderNode& x) { return x.element().kind_name() == "semantics"_kw; });
    return s != nullptr && !s->element().prop("enabled"_kw).truthy();
  }
  static Value ui_value(const char* attr) { return state::queries::ui_value(Value::keyword(attr), Value()); }
  // The comparison is with true itself, so a value that was never set, which is nil, counts as
  // signed out.
  static bool signed_in() { return ui_value("ui/authenticated?") == Value(true); }

  // Nobody remembered: start-up shows the loader, then the empty form.
  void reach_the_form() {
    start_app();
    EXPECT_TRUE(loader_shown()) << "the first frame shows the loader while the restore looks";
    run_until([&] { return form_shown(); });
    EXPECT_EQ(error_line(), "");
  }
  // Expects both fields to hold nothing, because typing adds to their text.
  void sign_in_from_the_form(const QString& password) {
    type("login-email"_kw, QString::fromStdString(user_.email));
    type("login-password"_kw, password);
    press_enter("login-password"_kw);
  }

  // Declared before binding_, and so destroyed after it should TearDown not have reset them: the
  // binding's lambda points at this canvas.
  std::unique_ptr<ui::Canvas> canvas_;
  std::unique_ptr<SlotScope<shell::Binding>> binding_;
  testing::FakePlayback playback_;
  // The coordinator stays out: playback is the fake above.
  SlotScope<shell::RootServices> services_{shell::root_services_slot(), [] {
                                             shell::RootServices s = shell::root_services_slot().get();
                                             s.start_playback = [] {};
                                             return s;
                                           }()};
  testing::FakeImagePreload images_;
  // Every step of the audio start-up succeeds at once, which is what lets the first test find the
  // audio ready with no device opened.
  SlotScope<shell::AudioStartup> audio_{
      shell::audio_startup_slot(),
      shell::AudioStartup{[] {}, [] {}, [] { return async::Future<bool>::ready(true); },
                          [] {
                            return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
                          },
                          [] { return async::Future<void>::ready(); }}};
  std::shared_ptr<action::recording::ListeningActions> previous_listening_;
  std::shared_ptr<platform::Preferences> previous_settings_;
  async::Future<void> started_;
  // Filled by note_loader(). It is not cleared between calls of run_until, so it covers the whole
  // test.
  std::vector<Shown> loader_;
};

TEST_F(AppEntryTest, FromTheLoaderToTheFormThenASignInTypedIntoItReachesTheSession) {
  reach_the_form();
  EXPECT_FALSE(button_busy());
  EXPECT_TRUE(started_.is_ready()) << "start-up ends after the first frame";
  EXPECT_EQ(ui_value("ui/audio-ready?"), Value(true));

  // After typing and pressing Return only a few frames have passed, and the reply needs real I/O,
  // so the checks below still see the sign-in under way.
  sign_in_from_the_form(QString::fromStdString(user_.password));
  EXPECT_TRUE(form_shown());
  EXPECT_TRUE(button_busy()) << "the form stays with a busy button while signing in";
  run_until([&] { return session_shown(); });
  EXPECT_TRUE(signed_in());
  EXPECT_FALSE(form_shown());
  // run_until goes on noting the loader during the sign-in, so a later stage on screen would have
  // added a second entry. The one entry is from start-up.
  EXPECT_EQ(loader_.size(), 1u) << "a sign-in from the form never shows the loader";
}

TEST_F(AppEntryTest, ARememberedSignInShowsTheStagesInOrderThenTheSession) {
  // Signs in through the REST module alone, before the application starts. What remains is the
  // stored sign-in, which the start-up then finds as a remembered one.
  const Value summary =
      await<Value>(api::auth::firebase_rest::sign_in_with_email_password(Value(user_.email), Value(user_.password)));
  ASSERT_TRUE(summary.get("user-id"_kw).is_string());
  std::vector<Value> stages;
  // The watch has to be in place before start-up, or the first stage would be missed.
  Ref<state::Cell> stage_cell = state::queries::subscribe_to_ui_value("ui/loading-stage"_kw, Value());
  stage_cell->add_watch("test"_kw, [&](const Value&, const Value&, const Value& now) { stages.push_back(now); });

  start_app();
  // start_app() draws its frames without noting the loader, so the first stage is recorded here by
  // hand.
  note_loader();
  run_until([&] { return session_shown(); });
  // The watch writes into a local vector by reference. It is removed before the checks, since a
  // failing ASSERT would leave the test with the watch still set.
  stage_cell->remove_watch("test"_kw);
  // The closing nil is the stage being cleared at the end of the restore.
  EXPECT_EQ(stages, (std::vector<Value>{"checking-account"_kw, "opening-account"_kw, "restoring-settings"_kw,
                                        "loading-library"_kw, "joining-session"_kw, Value()}))
      << "the restore passes every stage once, in order";

  // What the screen drew: the first stage at the first frame, then later stages only, each with
  // its ring further on.
  ASSERT_FALSE(loader_.empty());
  EXPECT_EQ(loader_.front().label, "Checking your account");
  std::vector<std::string> order;
  for (const Value& stage : kStages) order.push_back(loading_label(stage));
  // The position of the last label seen. The screen may skip a short stage but not go back:
  // positions 0, 2, 4 pass, while 0, 2, 1 fail at the last.
  std::size_t at = 0;
  for (std::size_t i = 0; i < loader_.size(); ++i) {
    const auto pos = std::find(order.begin(), order.end(), loader_[i].label);
    ASSERT_NE(pos, order.end()) << "no label shown at frame " << i;
    EXPECT_GE(static_cast<std::size_t>(pos - order.begin()), at) << loader_[i].label;
    at = static_cast<std::size_t>(pos - order.begin());
    // The first entry has no earlier ring to be compared with.
    if (i > 0) {
      EXPECT_GE(loader_[i].ring, loader_[i - 1].ring) << loader_[i].label;
    }
  }
  EXPECT_TRUE(signed_in());
}

TEST_F(AppEntryTest, SignOutEmptiesTheFormAndAFailedSignInKeepsWhatWasTyped) {
  reach_the_form();
  sign_in_from_the_form("not the password");
  // Waits for the message and not for a fixed time, as the refusal comes over real I/O.
  run_until([&] { return !error_line().empty(); });
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(button_busy());
  EXPECT_EQ(edit("login-email"_kw)->text().toStdString(), user_.email);
  EXPECT_EQ(edit("login-password"_kw)->text(), QString("not the password"));

  // Only the password is cleared and typed again; the e-mail kept from the failed attempt serves
  // for the second one.
  edit("login-password"_kw)->clear();
  type("login-password"_kw, QString::fromStdString(user_.password));
  press_enter("login-password"_kw);
  run_until([&] { return session_shown(); });

  // Signing out needs the loop to run, so the future is held while run_until draws frames and is
  // checked once the form is back.
  async::Future<void> out = auth::sign_out();
  run_until([&] { return form_shown(); });
  EXPECT_TRUE(out.is_ready());
  EXPECT_EQ(edit("login-email"_kw)->text(), QString());
  EXPECT_EQ(edit("login-password"_kw)->text(), QString());
  EXPECT_EQ(error_line(), "") << "a sign-out the user asked for shows nothing";
}

// Each way the identity service refuses or cannot be reached, typed into the form: the line under
// it gives the reason, and the form stays ready for another try.
TEST_F(AppEntryTest, EachIdentityFailureShowsItsReasonUnderTheForm) {
  using devbackend::Reply;
  constexpr const char* kSignInPath = "/v1/accounts:signInWithPassword";
  const char* kCredentials = "We could not sign you in. Please check your credentials and try again.";
  const char* kUnreachable = "We could not reach the sign-in service. Check your connection and try again.";
  // Builds a refusal in the identity service's JSON form, with the reason as the message inside an
  // error object. Its keys are plain strings and not keywords, since they go out as JSON.
  auto refusal = [](const char* name) {
    return Reply::json(Value::map({{"error", Value::map({{"code", 400}, {"message", name}})}}), 400);
  };
  struct Row {
    const char* name;
    std::string email;
    std::string password;
    std::optional<Reply> reply;  // nullopt: the backend's own answer
    // Marks the row in which only the time limit can end the request.
    bool times_out;
    const char* line;
  };
  // The first two rows use the backend's own answers. Two of the refusals carry a sentence after
  // the reason's name, so the name has to be recognised at the start of a longer message. A
  // disabled account gets the general line, while a dropped connection and a missing answer share
  // one.
  const std::vector<Row> rows = {
      {"wrong password", user_.email, "not the password", std::nullopt, false, kCredentials},
      {"unknown e-mail", "nobody@zorva.test", user_.password, std::nullopt, false, kCredentials},
      {"credentials refused as one", user_.email, "x", refusal("INVALID_LOGIN_CREDENTIALS"), false, kCredentials},
      {"too many attempts", user_.email, "x",
       refusal("TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled."), false,
       "Too many sign-in attempts. Please wait and try again."},
      {"disabled account", user_.email, "x", refusal("USER_DISABLED : The user account has been disabled."), false,
       "Sign-in failed. Please try again."},
      {"connection dropped", user_.email, user_.password, Reply::dropped(), false, kUnreachable},
      {"no answer", user_.email, user_.password, Reply::never(), true, kUnreachable},
  };
  // The form is reached once and then used for all rows, which also shows that it stays usable
  // after each failure.
  reach_the_form();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // No queued reply may be left for this row, or a row that relies on the backend's own answer
    // would get it instead.
    backend().clear_replies();
    if (r.reply) backend().queue_reply(kSignInPath, *r.reply);
    // The form keeps what was typed after a failure, and typing adds to it, so both fields are
    // emptied first.
    edit("login-email"_kw)->clear();
    edit("login-password"_kw)->clear();
    type("login-email"_kw, QString::fromStdString(r.email));
    type("login-password"_kw, QString::fromStdString(r.password));
    press_enter("login-password"_kw);
    if (r.times_out) {
      // The time limit is skipped over in one move, so the request has to be at the server and the
      // form busy before that happens.
      run_until([&] { return !backend().requests_to(kSignInPath).empty() && button_busy(); });
      loop().advance(api::auth::firebase_rest::kRequestTimeout);
    }
    run_until([&] { return !error_line().empty(); });
    EXPECT_EQ(error_line(), r.line);
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(button_busy());
    EXPECT_TRUE(form_shown());
    // The row without an answer waits for a request to be recorded; those of earlier rows would
    // satisfy that wait at once.
    backend().clear_requests();
  }
}

TEST_F(AppEntryTest, AForcedSignOutShowsItsMessageOnTheForm) {
  reach_the_form();
  sign_in_from_the_form(QString::fromStdString(user_.password));
  run_until([&] { return session_shown(); });
  async::Future<Value> forced = auth::force_sign_out(Value::map({{"message"_kw, "This account signed in elsewhere."}}));
  // The form can be back before the forced sign-out has finished, so both are waited for.
  run_until([&] { return form_shown() && forced.is_ready(); });
  EXPECT_EQ(error_line(), "This account signed in elsewhere.");
  EXPECT_FALSE(signed_in());
}

}  // namespace app_entry_test
}  // namespace zorva::app
