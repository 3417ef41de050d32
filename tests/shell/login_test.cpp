// The sign-in form in a window on the fake clock: the form's items for each set of props, the
// field looks, Enter and the button submitting (Enter also while busy, the button not), the busy
// flag following the store's loading action, the error line, the create-account link, the
// controllers' life and their clearing on sign-out only.
#include "shell/login.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <string>
#include <utility>
#include <vector>

#include "app/action/sign_in_flow.h"
#include "app/action/transactions_ui.h"
#include "app/data/config_defaults.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "core/qtloop/qt_loop.h"
#include "support/fake_url_launcher.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/features/login_signup.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/theme.h"
#include "ui/views/login_signup.h"

namespace zorva::shell {
namespace login_test {

using namespace literals;
namespace features = ui::features::login_signup;
namespace tx = app::state::transactions;

// The keys of the block's items in order (gaps as :gap).
std::vector<Value> block_items(const Value& field_props) {
  std::vector<Value> keys;
  const ui::Element block = features::email_password_submit(field_props);
  for (const ui::Element& child : block.children()) {
    // Gaps are the children without a key, so an item that lost its key would be listed as a gap
    // here.
    keys.push_back(child.key().is_nil() ? "gap"_kw : child.key());
  }
  return keys;
}

TEST(SignInBlock, TheLinkAndTheErrorLineComeWithTheirGapsOnlyWhenShown) {
  const std::vector<Value> fields{"login-email"_kw, "gap"_kw, "login-password"_kw, "gap"_kw, "login-submit"_kw};
  auto with = [&](std::vector<Value> tail) {
    std::vector<Value> all = fields;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* name;
    Value props;
    std::vector<Value> items;
  };
  // A missing link key and a nil one differ: without the key the link is shown, with nil or false
  // under it the link is hidden. For the error, nil counts as no error, so the line and its gap
  // stay away. Each shown extra brings one gap before it: link and error together give nine items,
  // the five of the form plus two pairs.
  const Case cases[] = {
      {"no keys: the link ends the form", Value::map({}), with({"gap"_kw, "create-account-link"_kw})},
      {"link present and false", Value::map({{"show-create-account-link?"_kw, Value(false)}}), fields},
      {"link present and nil", Value::map({{"show-create-account-link?"_kw, Value()}}), fields},
      {"link true, an error", Value::map({{"show-create-account-link?"_kw, Value(true)}, {"error"_kw, Value("Nope.")}}),
       with({"gap"_kw, "create-account-link"_kw, "gap"_kw, "login-error"_kw})},
      {"no link, an error", Value::map({{"show-create-account-link?"_kw, Value(false)}, {"error"_kw, Value("Nope.")}}),
       with({"gap"_kw, "login-error"_kw})},
      {"a nil error", Value::map({{"error"_kw, Value()}}), with({"gap"_kw, "create-account-link"_kw})},
  };
  for (const Case& c : cases) EXPECT_EQ(block_items(c.props), c.items) << c.name;
}

// The block shows the link when the key is missing but hides it when the key holds nil. The form
// therefore has to leave the key out when the view's props lack it; passing it on as nil would
// hide the link for props that hold just a title.
TEST(SignInForm, PassesTheLinkFlagOnlyWhenTheViewPropsHoldIt) {
  std::function<bool(const ui::Element&)> has_link = [&](const ui::Element& e) {
    if (e.key() == "create-account-link"_kw) return true;
    for (const ui::Element& c : e.children())
      if (has_link(c)) return true;
    return false;
  };
  auto link_shown = [&](const Value& props) { return has_link(features::login_form(props, Value::map({}), Value())); };
  EXPECT_TRUE(link_shown(Value::map({{"title"_kw, Value("T")}})));
  EXPECT_FALSE(link_shown(Value::map({{"show-create-account-link?"_kw, Value()}})));
  EXPECT_FALSE(link_shown(Value::map({{"show-create-account-link?"_kw, Value(false)}})));
}

// Puts the form on a canvas with a fake clock, which frames() moves on. The usual path is open(),
// then type(), enter() or click_key(), which draw frames before they return, then a look at the
// tree, the store or `submitted`. Members are destroyed in reverse order: the recorder, whose
// lambda writes to `submitted`, goes first, and the canvas goes before the loop.
struct SignInScreen : ::testing::Test {
  // Comes first because a widget such as the canvas cannot be made before the QApplication.
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  ui::Canvas canvas;
  std::vector<std::pair<std::string, std::string>> submitted;
  // Null until record_submits(); without it a submit runs the real sign-in operation.
  std::unique_ptr<SlotScope<Authenticate>> recorder;

  SignInScreen() {
    // Connection, sign-in state and text controllers outlive a single test, so each test starts by
    // resetting them; text left from an earlier one would otherwise appear in the fields.
    app::state::connection::init(app::state::db::default_conn_config());
    app::auth::reset_for_testing();
    clear_login_fields();
    canvas.resize(1280, 800);
    canvas.show();
  }
  ~SignInScreen() override { clear_login_fields(); }

  // Sign-in calls recorded instead of made.
  void record_submits() {
    // Held in a member so that the replacement lasts beyond this call. The task it returns is
    // already complete and reports :ok? true. The lambda writes nothing to the store, so a test
    // that wants the form busy calls set_api_state().
    recorder = std::make_unique<SlotScope<Authenticate>>(authenticate_slot(), [this](Value email, Value password) {
      submitted.emplace_back(std::string(email.as_string()), std::string(password.as_string()));
      return async::Task<Value>(async::Future<Value>::ready(Value::map({{"ok?"_kw, Value(true)}})));
    });
  }
  void open(bool mobile = false) {
    canvas.set_root(ui::views::login_signup::login_signup(login_view_props(mobile)));
    frames(2);
  }
  // Delivers what Qt queued (field signals reach their callbacks through the loop), then draws.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      // Several passes before each frame, since handling one event may queue another. The clock
      // moves by one frame interval per round.
      for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
      loop.advance(ui::Surface::kFrameInterval);
    }
  }
  std::vector<std::string> texts_under(ui::RenderNode& n) {
    std::vector<std::string> out;
    if (n.element().kind_name() == "text"_kw) out.emplace_back(n.element().prop("text"_kw).as_string());
    for (std::size_t i = 0; i < n.child_count(); ++i) {
      const std::vector<std::string> more = texts_under(n.child(i));
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  // Gives the first match in depth-first order, or null when nothing is mounted or no node has the
  // key. Tests use the null to show that an item is absent.
  ui::RenderNode* find_key(const Value& key) {
    std::function<ui::RenderNode*(ui::RenderNode&)> walk = [&](ui::RenderNode& n) -> ui::RenderNode* {
      if (n.element().key() == key) return &n;
      for (std::size_t i = 0; i < n.child_count(); ++i)
        if (ui::RenderNode* f = walk(n.child(i))) return f;
      return nullptr;
    };
    ui::RenderNode* root = canvas.surface().root_node();
    return root ? walk(*root) : nullptr;
  }
  QLineEdit* edit(const Value& key) {
    ui::RenderNode* n = find_key(key);
    // Null also for a node that has the key but no line edit, as on the mobile form.
    return n ? ui::text_field_widget(*n) : nullptr;
  }
  void type(const Value& key, const QString& text) {
    QLineEdit* e = edit(key);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_NE(e, nullptr);
    e->setFocus();
    QTest::keyClicks(e, text);
    frames(1);
  }
  void enter(const Value& key) {
    QLineEdit* e = edit(key);
    ASSERT_NE(e, nullptr);
    QTest::keyClick(e, Qt::Key_Return);
    frames(2);
  }
  void click_key(const Value& key) {
    ui::RenderNode* n = find_key(key);
    ASSERT_NE(n, nullptr);
    // The node needs a laid-out rectangle, so open() has to come first. The events go to the
    // canvas and not to the node, so the canvas decides from the position what is pressed.
    const QPointF p = ui::testing::UiHarness::rect(n).center();
    // In Qt the buttons held during a release no longer include the one just let go, hence
    // LeftButton for the press and NoButton for the release.
    for (auto [type, held] : {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
                              std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
      QMouseEvent e(type, p, canvas.mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
      QCoreApplication::sendEvent(&canvas, &e);
    }
    frames(2);
  }
  void set_api_state(const Value& loading_action, const Value& error) {
    // Writes the whole :ui/api-state map at once, so setting an error with a nil action also ends
    // the busy state, and nil for both brings the form back to rest.
    tx::set_ui_many(
        Value::map({{"ui/api-state"_kw, Value::map({{"loading-action"_kw, loading_action}, {"error"_kw, error}})}}));
    frames(2);
  }
  // The submit button's accessible flag: false while busy.
  bool button_enabled() {
    ui::RenderNode* n = find_key("login-submit"_kw);
    EXPECT_NE(n, nullptr);
    std::function<ui::RenderNode*(ui::RenderNode&)> walk = [&](ui::RenderNode& x) -> ui::RenderNode* {
      if (x.element().kind_name() == "semantics"_kw) return &x;
      for (std::size_t i = 0; i < x.child_count(); ++i)
        if (ui::RenderNode* f = walk(x.child(i))) return f;
      return nullptr;
    };
    // The flag sits on the first semantics node at or below the button's node. A missing button or
    // semantics node reads as false.
    ui::RenderNode* s = n ? walk(*n) : nullptr;
    return s != nullptr && s->element().prop("enabled"_kw).truthy();
  }
  std::string error_line() {
    ui::RenderNode* n = find_key("login-error"_kw);
    return n ? std::string(n->element().prop("text"_kw).as_string()) : std::string();
  }
};

TEST_F(SignInScreen, FieldsWearTheInputLookAndThePasswordIsObscured) {
  open();
  ui::RenderNode* email = find_key("login-email"_kw);
  ui::RenderNode* password = find_key("login-password"_kw);
  ASSERT_NE(email, nullptr);
  ASSERT_NE(password, nullptr);
  for (ui::RenderNode* f : {email, password}) {
    const ui::Element& e = f->element();
    EXPECT_EQ(e.prop("fill-color"_kw).as_int(), app::styles::themes::bg_elevated.argb);
    EXPECT_EQ(e.prop("outline-color"_kw).as_int(), app::styles::themes::border_subtle.argb);
    EXPECT_EQ(e.prop("focused-outline-color"_kw).as_int(), app::styles::themes::accent_primary.argb);
    EXPECT_DOUBLE_EQ(e.number("outline-width"_kw, 0), 1);
    EXPECT_DOUBLE_EQ(e.number("focused-outline-width"_kw, 0), 1.5);
  }
  EXPECT_EQ(email->element().prop("label"_kw), Value("Email"));
  EXPECT_EQ(password->element().prop("label"_kw), Value("Password"));
  EXPECT_EQ(password->element().prop("hint"_kw), Value("************"));
  EXPECT_EQ(edit("login-password"_kw)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(edit("login-email"_kw)->echoMode(), QLineEdit::Normal);
  // The form is centred, 460 wide at most.
  const QRectF form = ui::testing::UiHarness::rect(find_key("login-form"_kw));
  EXPECT_DOUBLE_EQ(form.width(), features::kFormMaxWidth);
  // Half of the canvas's 1280. With the 460 limit the form runs from 410 to 870.
  EXPECT_DOUBLE_EQ(form.center().x(), 640);
}

TEST_F(SignInScreen, EnterInEitherFieldSubmitsTheTextsAsTypedAlsoWhileBusy) {
  record_submits();
  open();
  type("login-email"_kw, "  ada@zorva.test ");
  type("login-password"_kw, "lovelace");
  enter("login-password"_kw);
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].first, "  ada@zorva.test ") << "the operation trims, not the form";
  EXPECT_EQ(submitted[0].second, "lovelace");

  set_api_state("auth-sign-in"_kw, Value());
  EXPECT_FALSE(button_enabled());
  enter("login-email"_kw);
  EXPECT_EQ(submitted.size(), 2u) << "Enter submits while busy; the operation refuses the second run";
  click_key("login-submit"_kw);
  EXPECT_EQ(submitted.size(), 2u) << "the busy button takes no press";
  EXPECT_TRUE(edit("login-email"_kw)->isEnabled() && !edit("login-email"_kw)->isReadOnly());
  EXPECT_TRUE(edit("login-password"_kw)->isEnabled() && !edit("login-password"_kw)->isReadOnly());

  set_api_state(Value(), Value());
  EXPECT_TRUE(button_enabled());
  click_key("login-submit"_kw);
  EXPECT_EQ(submitted.size(), 3u);
}

TEST_F(SignInScreen, AnyLoadingActionMakesTheFormBusyAndTheErrorLineFollowsTheStore) {
  open();
  // The form looks at whether an action is set, not at which one, so a name that has nothing to do
  // with signing in makes it busy too.
  for (const Value& action : {"auth-sign-in"_kw, "asset-catalog"_kw, "something-else"_kw}) {
    set_api_state(action, Value());
    EXPECT_FALSE(button_enabled()) << edn::print(action);
  }
  set_api_state(Value(), Value("Sign-in failed. Please try again."));
  EXPECT_TRUE(button_enabled());
  EXPECT_EQ(error_line(), "Sign-in failed. Please try again.");
  set_api_state(Value(), Value());
  EXPECT_EQ(find_key("login-error"_kw), nullptr);
}

TEST_F(SignInScreen, EmptyFieldsGiveTheInputErrorAndNeverABusyButton) {
  open();  // the real sign-in operation: it refuses the input before reaching any service
  enter("login-email"_kw);
  EXPECT_EQ(error_line(), "Please enter a valid email and password.");
  EXPECT_TRUE(button_enabled());
  type("login-email"_kw, "no-at-sign");
  type("login-password"_kw, "   ");
  click_key("login-submit"_kw);
  EXPECT_EQ(error_line(), "Please enter a valid email and password.");
  EXPECT_TRUE(button_enabled());
  EXPECT_EQ(auth_email_controller()->text(), "no-at-sign") << "a refused sign-in keeps what was typed";
  EXPECT_EQ(auth_password_controller()->text(), "   ");
}

TEST_F(SignInScreen, TheLinkOpensTheAccountPageAndChangesNothingElse) {
  testing::UrlLauncherScope launcher(true);
  open();
  const Value before = app::state::connection::db();
  click_key("create-account-press"_kw);
  EXPECT_EQ(launcher.opened(), std::vector<std::string>{api::config::defaults::kAccountPortalUrl});
  EXPECT_TRUE(app::state::connection::db() == before);
  EXPECT_NE(find_key("login-form"_kw), nullptr);
  EXPECT_EQ(find_key("create-account-message"_kw), nullptr);
}

// No browser takes the page: the words under the link say so and name the address; a press that
// opens it takes them away.
TEST_F(SignInScreen, WithoutABrowserTheLinkSaysSoAndNamesTheAddress) {
  // The message is kept outside the form and the fixture's constructor does not reset it, so it is
  // emptied here in case an earlier press left one.
  features::account_portal_message()->reset(Value(""));
  {
    // The block ends this launcher's scope before the next one starts, while the form and its
    // message stay up for the second press.
    testing::UrlLauncherScope none(false);
    open();
    click_key("create-account-press"_kw);
    frames(2);
    ui::RenderNode* said = find_key("create-account-message"_kw);
    ASSERT_NE(said, nullptr) << "nothing visible after a press that opened nothing";
    const std::vector<std::string> texts = texts_under(*said);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("No web browser could be opened"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(api::config::defaults::kAccountPortalUrl), std::string::npos) << texts[0];
    EXPECT_EQ(none.opened().size(), 1u);
  }
  testing::UrlLauncherScope browser(true);
  click_key("create-account-press"_kw);
  frames(2);
  EXPECT_EQ(find_key("create-account-message"_kw), nullptr);
  EXPECT_EQ(browser.opened().size(), 1u);
}

TEST_F(SignInScreen, TypedTextSurvivesRebuildsAndTheMobileFormUsesTheSameControllers) {
  open();
  type("login-email"_kw, "ada@zorva.test");
  open();
  EXPECT_EQ(edit("login-email"_kw)->text(), QStringLiteral("ada@zorva.test"));
  open(true);
  EXPECT_EQ(edit("login-email"_kw), nullptr) << "no field edited in place on the mobile form";
  ui::RenderNode* email_box = find_key("login-email"_kw);
  ASSERT_NE(email_box, nullptr);
  EXPECT_EQ(texts_under(*email_box), std::vector<std::string>{"ada@zorva.test"});
  // The mobile box has no line edit to type into, so the text goes in through the controller, and
  // open() then draws it: three characters, three stars.
  auth_password_controller()->set_text("abc");
  open(true);
  ui::RenderNode* password_box = find_key("login-password"_kw);
  ASSERT_NE(password_box, nullptr);
  EXPECT_EQ(texts_under(*password_box), std::vector<std::string>{"***"}) << "the password box shows stars";
}

// The keyboard alone: the e-mail field has the focus as the form appears (after a sign-out too),
// Tab goes e-mail → password → "Sign in" → the link → e-mail with the focus always somewhere one
// sees it, and Enter presses the button.
TEST_F(SignInScreen, TabWalksTheFormWithAVisibleFocusAndTheEmailFieldTakesItAsTheFormAppears) {
  record_submits();
  // Qt reports a focus widget just for the active window, so without this line focusWidget() would
  // be null.
  QApplication::setActiveWindow(&canvas);
  open();
  frames(2);
  ASSERT_NE(edit("login-email"_kw), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), edit("login-email"_kw)) << "typing goes to the e-mail field at once";
  // Sent to whatever has the focus, not to the field by its key, which proves that a user can type
  // at once.
  QTest::keyClicks(QApplication::focusWidget(), "ada@zorva.test");

  // The control under `key` whose left edge, half-way down, shows the focus mark's colour.
  const auto marked = [this](const Value& key, const Value& kind) {
    ui::RenderNode* at = find_key(key);
    ui::RenderNode* control =
        at == nullptr ? nullptr : ui::testing::UiHarness::find_in(at, [&](const ui::RenderNode& n) {
          return n.element().kind_name() == kind;
        });
    if (control == nullptr) return false;
    const QRectF r = control->window_rect();
    // Samples the drawn image one pixel inside the left edge: a control with its left at 410 is
    // read at x = 411. Frames have to be drawn after a focus change, or the image still shows the
    // old mark; the `key` lambda below does so.
    const QColor c =
        canvas.surface().image().pixelColor(QPoint(static_cast<int>(r.left()) + 1, static_cast<int>(r.center().y())));
    return ui::testing::near(c, ui::Theme().focus.color, 8);
  };
  // The two fields are Qt widgets with a focus of their own. Button and link are painted on the
  // canvas, so for them Qt's focus rests on the canvas and the drawn mark has to tell which is
  // meant. Canvas focus with neither of them marked counts as a stop one cannot see and fails the
  // walk.
  const auto focus = [&]() -> std::string {
    QWidget* w = QApplication::focusWidget();
    if (w != nullptr && w == edit("login-email"_kw)) return "email";
    if (w != nullptr && w == edit("login-password"_kw)) return "password";
    if (w != &canvas) return "none";
    if (marked("login-submit"_kw, "ink-well"_kw)) return "sign in";
    if (marked("create-account-link"_kw, "tap-region"_kw)) return "link";
    return "an invisible stop";
  };
  const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w != nullptr ? w : &canvas, k, m);
    frames(2);
  };
  std::vector<std::string> forward, backward;
  // There are four stops, so four Tabs lead from the e-mail field back to it, and the backward
  // walk starts from the same place.
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab);
    forward.push_back(focus());
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"password", "sign in", "link", "email"}));
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab, Qt::ShiftModifier);
    backward.push_back(focus());
  }
  EXPECT_EQ(backward, (std::vector<std::string>{"link", "sign in", "password", "email"}));

  key(Qt::Key_Tab);
  QTest::keyClicks(QApplication::focusWidget(), "lovelace");
  key(Qt::Key_Tab);
  ASSERT_EQ(focus(), "sign in");
  key(Qt::Key_Return);
  ASSERT_EQ(submitted.size(), 1u) << "Enter presses the marked button";
  EXPECT_EQ(submitted[0], (std::pair<std::string, std::string>{"ada@zorva.test", "lovelace"}));

  // Signed in, then out: the form appears again with the e-mail field holding the focus.
  canvas.set_root(ui::Element());
  // Drawing with an empty root takes the old form down, so the next open() is a first appearance
  // and not a rebuild.
  frames(2);
  open();
  frames(2);
  EXPECT_EQ(QApplication::focusWidget(), edit("login-email"_kw));
}

TEST(SignInControllers, LiveForTheRunAndAreClearedOnlyWhenASignedInUserSignsOut) {
  const ui::TextControllerPtr email = auth_email_controller();
  EXPECT_EQ(auth_email_controller(), email) << "the same controller on every request";
  struct Step {
    Value authenticated;
    bool cleared;
  };
  // From the start state (never signed in): starting signed out and signing in keep the texts.
  const Step steps[] = {{Value(false), false}, {Value(), false},      {Value(true), false}, {Value(true), false},
                        {Value(false), true},  {Value(false), false}, {Value(true), false}, {Value(), true}};
  int i = 0;
  // The function remembers the last value, so the steps build on each other. Steps 0 and 1 pass
  // false and nil before any sign-in and clear nothing; 2 and 3 pass true; step 4 passes false
  // after true and clears; step 5 passes false again and clears nothing; step 6 signs in, and step
  // 7, nil after true, clears.
  for (const Step& s : steps) {
    // Refilled for each step, or the texts cleared in step 4 would still be empty in step 5.
    auth_email_controller()->set_text("ada@zorva.test");
    auth_password_controller()->set_text("lovelace");
    clear_login_fields_on_sign_out(s.authenticated);
    EXPECT_EQ(auth_email_controller()->text().empty(), s.cleared) << "step " << i;
    EXPECT_EQ(auth_password_controller()->text().empty(), s.cleared) << "step " << i;
    ++i;
  }
}

}  // namespace login_test
}  // namespace zorva::shell
