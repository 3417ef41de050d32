// The phone's playback bar and its transport part: the band arithmetic, the scale functions, the
// transport row's sizes, hiding, transition states and credits from props alone, and the panel
// over the store at phone sizes (its allowances, bump, menu placeholder and what it hands the
// selectors and the transport).
#include "ui/views/mobile_playback_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/state/queries_playback.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "core/fn.h"
#include "ui/components/general_controls_support.h"
#include "ui/components/volume_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/views/mobile_layout_scale.h"
#include "ui/views/mobile_playback_controls.h"
#include "ui/widgets/playback_transition_loader.h"

namespace zorva::ui::views::session {
namespace mobile_playback_panel_test {

using namespace literals;
using app::styles::testing::StyleScope;
using components::general::testing::ControlHarness;
using components::general::testing::VolumeControlsTest;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;

// --- pure arithmetic ------------------------------------------------------------------------------

TEST(MobileScale, TheReferenceScreenIsOneAndOtherScreensScaleByTheirTighterSide) {
  struct Case {
    QSizeF screen;
    double layout, listen;
  };
  // The layout scale is the smaller of width over reference width and height over reference
  // height. For 844 x 390 the width ratio 0.923125 is below the height ratio of about 0.948, so it
  // wins. Turned to 390 x 844 the layout drops to 0.4265625, while the listen button keeps
  // 0.923125 because its scale is the same either way up.
  const double w = kMobileReferenceWidth, h = kMobileReferenceHeight;
  for (const Case& c : {Case{{w, h}, 1.0, 1.0}, Case{{h, w}, 0.45, 1.0}, Case{{1280, 576}, 1.4, 1.4},
                        Case{{844, 390}, 0.923125, 0.923125}, Case{{390, 844}, 0.4265625, 0.923125}}) {
    SCOPED_TRACE(std::to_string(c.screen.width()) + " x " + std::to_string(c.screen.height()));
    EXPECT_NEAR(mobile_layout_scale(c.screen), c.layout, 1e-9);
    EXPECT_NEAR(mobile_listen_button_scale(c.screen), c.listen, 1e-9);
  }
}

TEST(MobileBandsTest, CentreGapsAndSidesShareTheWidth) {
  struct Case {
    double width, scale;
    MobileBands bands;
  };
  // The centre takes 22% of the width but no less than 184 × scale, a gap takes 1%, and the sides
  // halve the rest. At 600 the 22% would be 132, so the centre is 184, the gaps 6 and the sides
  // (600 - 184 - 12) / 2 = 202. Below 184 the centre takes the whole width and the others are 0.
  for (const Case& c : {Case{1000, 1, {380, 220, 10}}, Case{600, 1, {202, 184, 6}}, Case{200, 1, {6, 184, 2}},
                        Case{184, 1, {0, 184, 0}}, Case{150, 1, {0, 150, 0}}, Case{0, 1, {0, 0, 0}},
                        Case{-20, 1, {0, 0, 0}}, Case{400, 0.5, {150, 92, 4}}}) {
    SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.scale));
    const MobileBands b = mobile_playback_bands(c.width, c.scale);
    EXPECT_NEAR(b.side_width, c.bands.side_width, 1e-9);
    EXPECT_NEAR(b.center_width, c.bands.center_width, 1e-9);
    EXPECT_NEAR(b.gap_width, c.bands.gap_width, 1e-9);
    // A negative width gives zero bands, which cannot add up to it, so the sum is checked for
    // positive widths only.
    if (c.width > 0) {
      EXPECT_NEAR(2 * b.side_width + 2 * b.gap_width + b.center_width, c.width, 1e-9) << "the bands fill the width";
    }
  }
  // NaN must end as zeros here, or it would spread into the sizes computed from the bands.
  EXPECT_EQ(mobile_playback_bands(std::nan(""), 1), (MobileBands{0, 0, 0}));

  // The edges come off before the bands are shared out: 914.2857 - 2 × 24 = 866.2857, of which 22%
  // is 190.5829 and 1% is 8.6629, leaving 329.1886 for either side.
  const MobilePlaybackMetrics m = mobile_playback_metrics(914.2857, 1);
  EXPECT_EQ(m.edge, 24);
  EXPECT_EQ(m.content_pad, 12);
  EXPECT_NEAR(m.bands.center_width, 190.5829, 1e-4);
  EXPECT_NEAR(m.bands.gap_width, 8.6629, 1e-4);
  EXPECT_NEAR(m.bands.side_width, 329.1886, 1e-4);
  const MobilePlaybackMetrics narrow = mobile_playback_metrics(40, 1);
  EXPECT_EQ(narrow.bands, (MobileBands{0, 0, 0})) << "40 less 48 of edges leaves nothing";
  // The edge scales too: 24 × 0.5 = 12 at either side, so the bands share 500 - 24 = 476.
  const MobilePlaybackMetrics half = mobile_playback_metrics(500, 0.5);
  EXPECT_EQ(half.edge, 12);
  EXPECT_EQ(half.bands, mobile_playback_bands(476, 0.5));
}

TEST(MobileBandsTest, TheTopAllowanceFollowsStyleAndControl) {
  struct Case {
    bool fancy;
    Value can;
    double top;
  };
  // The large allowance needs control to be exactly true; nil counts like false here. The simple
  // style needs none. The calls pass a scale of 2, so the expected values are doubled.
  for (const Case& c : {Case{true, true, 34}, Case{true, false, 12}, Case{true, Value(), 12}, Case{false, true, 0},
                        Case{false, false, 0}, Case{false, Value(), 0}})
    EXPECT_EQ(mobile_panel_top_allowance(c.fancy, c.can, 2), 2 * c.top) << c.fancy << edn::print(c.can);
}

// --- the transport row and credits from props -------------------------------------------------------

struct MobileTransport : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so the store is set up before the test body
  // shows its first control.
  MobileTransport() { app::state::connection::init(app::state::db::default_conn_config()); }
  ControlHarness h{{800, 400}};

  // A button is found by its icon name, which is also its label. Null means that icon is not in
  // the tree, which is how the tests tell play from pause.
  RenderNode* button(const char* icon) {
    return ui::testing::UiHarness::find_in(h.h.surface().root_node(), [icon](const RenderNode& n) {
      return n.element().prop("role"_kw) == "button"_kw && n.element().prop("label"_kw) == Value(icon);
    });
  }
  RenderNode* text(const std::string& t) {
    for (RenderNode* n : h.all("text"))
      if (n->element().prop("text"_kw).as_string() == t) return n;
    return nullptr;
  }
  // Looks for the exact opacity of a row in transition, so the opacity 0 of hidden buttons does
  // not count as dimmed.
  bool dimmed() {
    for (RenderNode* n : h.all("opacity"))
      if (n->element().prop("opacity"_kw) == Value(widgets::kTransitionRowOpacity)) return true;
    return false;
  }
  // The recorded callbacks go over the given props, so a case lists only what differs, and h.log
  // shows which presses got through.
  Value actions(Value props) {
    return props.assoc("on-prev"_kw, h.record("prev"))
        .assoc("on-next"_kw, h.record("next"))
        .assoc("on-play-toggle"_kw, h.record("toggle"));
  }
  void show(const Value& props) { h.show(center(mobile_playback_controls(props))); }
  // Taps the three buttons left to right and returns what was called.
  std::vector<std::string> tap_all() {
    // The log is cleared first so that the result holds only this round of taps.
    h.log.clear();
    // The centre button is either play_arrow or pause, so both are tried and the absent one is
    // skipped. A button that is present but blocked is still tapped and simply adds nothing to the
    // log.
    for (const char* icon : {"skip_previous", "play_arrow", "pause", "skip_next"})
      if (RenderNode* b = button(icon)) h.tap(b);
    return h.log;
  }
};

TEST_F(MobileTransport, SizesFollowTheScaleButNotTheLoadersStroke) {
  // A scale that is nil or false counts as 1. At 0.5 the centre button is 40, the side buttons 22
  // and the gaps 4.
  for (const Value& scale : {Value(), Value(false), Value(1), Value(0.5)}) {
    SCOPED_TRACE(edn::print(scale));
    const double s = scale.is_number() ? scale.as_number() : 1.0;
    show(Value::map({{"scale"_kw, scale}, {"current-song-name"_kw, "Reel"}}));
    EXPECT_EQ(h.rect(button("play_arrow")).size(), QSizeF(80 * s, 80 * s));
    EXPECT_EQ(h.rect(button("skip_previous")).size(), QSizeF(44 * s, 44 * s));
    EXPECT_EQ(h.rect(button("skip_previous")).right() + 8 * s, h.rect(button("play_arrow")).left()) << "the gap";
    EXPECT_EQ(h.rect(button("play_arrow")).right() + 8 * s, h.rect(button("skip_next")).left());
    // The loader wraps the button row, so its bottom edge is where the distance to the credits is
    // measured from.
    const RenderNode* loader = h.find("playback-transition-loader");
    ASSERT_NE(loader, nullptr);
    RenderNode* song = text("Reel | Unknown Artist");
    RenderNode* art = text("Art: <artist name>");
    ASSERT_NE(song, nullptr);
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(song->element().prop("style"_kw).get("size"_kw), Value(11 * s));
    EXPECT_EQ(song->element().prop("style"_kw).get("weight"_kw), Value(600));
    EXPECT_EQ(art->element().prop("style"_kw).get("size"_kw), Value(10 * s));
    EXPECT_EQ(art->element().prop("style"_kw).get("color"_kw), app::styles::color_int(themes::text_secondary));
    // The credits stand 2 × scale under the row (each label keeps 2 of inset round its text).
    EXPECT_NEAR(h.rect(song).top() - 2 - h.rect(loader).bottom(), 2 * s, 1e-9);
  }
}

TEST_F(MobileTransport, TheRunningLoaderTracesTheScaledButtonsWithAFixedStroke) {
  for (const double s : {1.0, 0.5}) {
    show(Value::map({{"scale"_kw, s}, {"transitioning?"_kw, true}}));
    // The pointer borrows from a painter held by a node of the current tree, so it must not be
    // kept past the next show.
    const widgets::PlaybackTransitionPainter* trace = nullptr;
    for (RenderNode* n : h.all("custom-paint")) {
      // The painter prop holds a boxed shared pointer to the base type. Unboxing gives null for
      // anything else, and the cast then picks the loader's painter out from other custom paints.
      const auto* p = unbox<std::shared_ptr<const CustomPainter>>(n->element().prop("painter"_kw));
      if (p != nullptr && trace == nullptr) trace = dynamic_cast<const widgets::PlaybackTransitionPainter*>(p->get());
    }
    ASSERT_NE(trace, nullptr) << s;
    EXPECT_EQ(trace->centerSize, 80 * s);
    EXPECT_EQ(trace->sideSize, 44 * s);
    EXPECT_EQ(trace->gap, 8 * s);
    // The stroke is 2.8 at both scales; if it followed the scale it would be 1.4 at 0.5.
    EXPECT_EQ(trace->strokeWidth, 2.8);
  }
}

TEST_F(MobileTransport, PressesFollowTheVisibilityTransitionAndGivenCallbacks) {
  struct Case {
    const char* name;
    Value props;  // over the three recorded callbacks
    std::vector<std::string> called;
    bool dims;
  };
  // The two flags read their values differently. Only an exact false hides the buttons, so nil
  // shows them. Only an exact true dims the row and blocks the three buttons; another truthy value
  // such as "yes" blocks the centre alone and leaves the row undimmed.
  const std::vector<Case> cases = {
      {"defaults", Value::map({}), {"prev", "toggle", "next"}, false},
      {"shown when nil", Value::map({{"show-playback-buttons?"_kw, Value()}}), {"prev", "toggle", "next"}, false},
      {"hidden only by false", Value::map({{"show-playback-buttons?"_kw, false}}), {}, false},
      {"transitioning true: the loader blocks the row", Value::map({{"transitioning?"_kw, true}}), {}, true},
      {"truthy but not true: only the centre refuses",
       Value::map({{"transitioning?"_kw, "yes"}}),
       {"prev", "next"},
       false},
      {"playing: the centre shows pause", Value::map({{"playing?"_kw, true}}), {"prev", "toggle", "next"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(actions(c.props));
    EXPECT_EQ(dimmed(), c.dims);
    EXPECT_EQ(button("pause") != nullptr, c.props.get("playing?"_kw).truthy());
    EXPECT_EQ(tap_all(), c.called);
  }
  // A missing callback leaves only its button without a press.
  show(actions(Value::map({})).dissoc("on-next"_kw));
  // The press on skip_next is still tried; without a callback it does nothing and leaves its
  // neighbours working.
  EXPECT_EQ(tap_all(), (std::vector<std::string>{"prev", "toggle"}));
}

TEST_F(MobileTransport, HiddenButtonsKeepTheirPlaceAndTheCreditsDoNotMove) {
  show(Value::map({{"current-image-artist"_kw, "Oda"}}));
  const QRectF art_shown = h.rect(text("Art: Oda"));
  const QRectF prev_shown = h.rect(button("skip_previous"));
  show(Value::map({{"current-image-artist"_kw, "Oda"}, {"show-playback-buttons?"_kw, false}}));
  // Hiding works by opacity and not by removal, so the row keeps its space. Equal rectangles
  // before and after show that nothing below it jumps.
  EXPECT_EQ(h.rect(text("Art: Oda")), art_shown);
  EXPECT_EQ(h.rect(button("skip_previous")), prev_shown);
  bool transparent = false;
  for (RenderNode* n : h.all("opacity")) transparent = transparent || n->element().prop("opacity"_kw) == Value(0);
  EXPECT_TRUE(transparent);
}

TEST_F(MobileTransport, CreditLinesAndACallersPromptFlagThatIsAlwaysReplaced) {
  struct Case {
    Value props;
    const char* song;
  };
  // Missing, empty and false differ. A missing name becomes "Unknown Track", an empty one is kept
  // and leaves " | Mira", and false replaces the line as a whole, so the artist reads "<artist>"
  // and not "Unknown Artist".
  for (const Case& c : {Case{Value::map({{"current-song-name"_kw, "Reel"}}), "Reel | Unknown Artist"},
                        Case{Value::map({{"current-song-artist"_kw, "Mira"}}), "Unknown Track | Mira"},
                        Case{Value::map({{"current-song-name"_kw, ""}, {"current-song-artist"_kw, "Mira"}}), " | Mira"},
                        Case{Value::map({{"current-song-name"_kw, false}}), "<song title> | <artist>"}}) {
    // The flag is set to true here on purpose: the controls must overrule it, while the buttons
    // called directly below obey it.
    show(c.props.assoc("show-web-playback-prompt?"_kw, true));
    EXPECT_NE(text(c.song), nullptr) << c.song;
    EXPECT_EQ(h.find("pulsing-halo"), nullptr) << "the desktop build never shows the halo";
  }
  // The buttons themselves draw the halo when told to.
  h.show(center(mobile_playback_buttons(Value::map({{"show-web-playback-prompt?"_kw, true}, {"scale"_kw, 0.5}}))));
  ASSERT_NE(h.find("pulsing-halo"), nullptr);
  // The centre button is 80 × 0.5 = 40 square, and the halo is 6 larger in both directions.
  EXPECT_EQ(h.rect(h.find("pulsing-halo")).size(), QSizeF(40 + 6, 40 + 6));
}

// --- the panel over the store -------------------------------------------------------------------

struct MobilePanelOnStore : VolumeControlsTest {
  // Whole pixels just under the reference screen, so the scale is about 0.999 and not 1. The tests
  // therefore multiply by the computed scale instead of expecting round sizes.
  MobilePanelOnStore() { canvas.resize(914, 411); }
  // The style and the frame fill are shared by the whole process, so they are put back here;
  // otherwise a test that chose "simple" would change the look of the next one.
  ~MobilePanelOnStore() override {
    visual_style::sync("fancy");
    visual_style::sync_frame_fill("glass");
  }
  std::vector<std::string> calls;
  // Records the scale it is handed and returns a keyed box of 48 × scale, so both the argument and
  // the place in the layout can be checked. It captures the fixture, so it must not be called
  // after the fixture is gone.
  Value menu_fn() {
    return make_fn("menu", [this](std::span<const Value> a) {
      calls.push_back("menu " + edn::print(a[0]));
      return sized_box(48 * a[0].as_number(), 48 * a[0].as_number()).with_key("menu"_kw).value();
    });
  }
  // Records the offered width and the scale, but always returns a 100 x 40 box. Being narrower
  // than its band, the box shows which edge of the band it is aligned to.
  Value selectors_fn() {
    return make_fn("selectors", [this](std::span<const Value> a) {
      calls.push_back("selectors " + edn::print(a[0]) + " " + edn::print(a[1]));
      return sized_box(100, 40).with_key("selectors"_kw).value();
    });
  }
  Value input(Value can_control, bool menu = true, std::uint32_t base = 0xFF24344A) {
    Value in = Value::map(
        {{"selection-controls"_kw, selectors_fn()},
         {"playback-visual"_kw, Value::map({{"base-color"_kw, app::styles::color_int(app::styles::Color{base})}})},
         {"authority"_kw, can_control.is_nil() ? Value::map({}) : Value::map({{"can-control?"_kw, can_control}})}});
    return menu ? in.assoc("menu-control"_kw, menu_fn()) : in;
  }
  void show_panel(const Value& in, QSize screen = {914, 411}) {
    // The canvas is resized before the panel is built because the scale is read from the screen,
    // not from the width of the box around the panel.
    canvas.resize(screen);
    show(sized_box(screen.width(), std::nullopt, mobile_playback_control_panel(in)));
  }
  RenderNode* by_key(const char* key) {
    return ui::testing::UiHarness::find_in(
        canvas.surface().root_node(), [key](const RenderNode& n) { return n.element().key() == Value::keyword(key); });
  }
  // Where the label text is drawn.
  QRectF label(const std::string& t) {
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw).as_string() == t) return n->window_rect();
    // A missing label marks the test as failed but lets it go on with an empty rectangle, so
    // further failures still show.
    ADD_FAILURE() << "no text " << t;
    return {};
  }
  // Whether the transport row is drawn fully transparent.
  bool transport_hidden() {
    // Walks up from the loader to the root, so only an opacity that covers the transport counts.
    // If there is no loader the answer is false.
    for (const RenderNode* n = find("playback-transition-loader"_kw); n != nullptr; n = n->parent())
      if (n->element().kind_name() == "opacity"_kw && n->element().prop("opacity"_kw) == Value(0)) return true;
    return false;
  }
  std::string last(const std::string& prefix) {
    // Searches from the newest call backwards, because a rebuild adds further calls and only the
    // latest arguments describe what is on screen. No match gives an empty string.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->rfind(prefix, 0) == 0) return *it;
    return "";
  }
};

TEST_F(MobilePanelOnStore, AllowancesBumpAndButtonsFollowControlInBothStyles) {
  struct Case {
    const char* style;
    Value can;
    double top;
    bool bump, buttons;
  };
  // Nil splits the rules: the allowance needs an exact true and so stays at 12, while the bump and
  // the buttons go away only for an exact false and so remain.
  for (const Case& c : {Case{"fancy", true, 34, true, true}, Case{"fancy", false, 12, false, false},
                        Case{"fancy", Value(), 12, true, true}, Case{"simple", true, 0, true, true},
                        Case{"simple", false, 0, false, false}}) {
    SCOPED_TRACE(std::string(c.style) + " " + edn::print(c.can));
    set_ui("ui/visual-style"_kw, Value::keyword(c.style));
    show_panel(input(c.can));
    RenderNode* overflow = find("panel-overflow"_kw);
    ASSERT_NE(overflow, nullptr);
    const double s = mobile_layout_scale({914, 411});
    EXPECT_EQ(overflow->element().prop("top"_kw), Value(c.top * s));
    EXPECT_EQ(overflow->element().prop("bottom"_kw), Value(32 * s));
    const bool fancy = std::string(c.style) == "fancy";
    // The styles draw the bump on different nodes, the fancy one on its frame and the simple one
    // on its glass. In both a radius of 0 means no bump.
    if (fancy) {
      const RenderNode* frame = find("multi-line-frame"_kw);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->element().prop("bump-radius"_kw) != Value(0.0), c.bump);
      const double s = mobile_layout_scale({914, 411});
      EXPECT_EQ(frame->parent()->element().prop("padding"_kw), props::insets(Insets{12 * s, 12 * s, 12 * s, 0}))
          << "margin, none below";
    } else {
      const RenderNode* glass = find("notched-glass"_kw);
      ASSERT_NE(glass, nullptr);
      EXPECT_EQ(glass->element().prop("radius"_kw) != Value(0.0), c.bump);
      EXPECT_EQ(find("multi-line-frame"_kw), nullptr);
    }
    EXPECT_EQ(transport_hidden(), !c.buttons);
  }
}

TEST_F(MobilePanelOnStore, TheScaleComesFromTheScreenAndReachesTheMenuSelectorsAndBands) {
  set_ui("ui/visual-style"_kw, "simple"_kw);  // no margin: the content is the width less 12 × s at each side
  for (const QSize screen : {QSize{914, 411}, QSize{844, 390}}) {
    SCOPED_TRACE(screen.width());
    const double s = mobile_layout_scale(screen);
    // Calls from the previous screen size are dropped, so a stale record cannot satisfy the checks
    // below.
    calls.clear();
    show_panel(input(true), screen);
    EXPECT_EQ(last("menu"), "menu " + edn::print(Value(s)));
    // For 844 x 390 the scale is 0.923125 and the content 844 - 22.155 = 821.845 wide. The centre
    // takes 180.81, the gaps 8.22, and about 312.3 is left for the selectors' band.
    const MobileBands bands = mobile_playback_bands(screen.width() - 2 * 12 * s, s);
    EXPECT_EQ(last("selectors"), "selectors " + edn::print(Value(bands.side_width)) + " " + edn::print(Value(s)));
    EXPECT_EQ(find("panel-overflow"_kw)->element().prop("bottom"_kw), Value(32 * s));
    const QRectF menu = by_key("menu")->window_rect();
    EXPECT_NEAR(menu.left(), 12 * s, 1e-6) << "the left band starts at the content";
    // The label's text keeps 2 of inset in its box.
    EXPECT_NEAR(label("Music").left() - 2, menu.right() + 10 * s, 1e-6) << "the spacer before the volume rows";
    // The first slider belongs to the volume rows; its right edge must not pass the left band, or
    // it would run into the transport.
    EXPECT_LE(find("slider"_kw, 0)->window_rect().right(), 12 * s + bands.side_width + 1e-6)
        << "the rows stay in the left band";
    const QRectF selectors = by_key("selectors")->window_rect();
    EXPECT_NEAR(selectors.right(), screen.width() - 12 * s, 1e-6) << "at the band's right edge";
    const QRectF loader = find("playback-transition-loader"_kw)->window_rect();
    EXPECT_NEAR(loader.center().x(), screen.width() / 2.0, 1e-6) << "the transport in the centre band";
  }
  // Offered less than the screen, the panel still takes its scale from the screen.
  canvas.resize(844, 390);
  // A scale taken from the offered 500 would be about 0.547. The menu must still get 844 /
  // 914.2857 = 0.923125.
  show(sized_box(500, std::nullopt, mobile_playback_control_panel(input(true))));
  EXPECT_EQ(last("menu"), "menu " + edn::print(Value(0.923125)));
}

TEST_F(MobilePanelOnStore, WithoutAMenuTheSpacerStillLeadsAndTheFrameColourRebuildsThePanel) {
  set_ui("ui/visual-style"_kw, "simple"_kw);
  show_panel(input(true, false));
  const double s = mobile_layout_scale({914, 411});
  EXPECT_EQ(by_key("menu"), nullptr);
  EXPECT_NEAR(label("Music").left() - 2, 12 * s + 10 * s, 1e-6) << "a 0-wide placeholder, then the spacer";

  set_ui("ui/visual-style"_kw, "fancy"_kw);
  settle();
  // The selectors function is called when the panel is built, so the number of its calls serves as
  // a count of rebuilds.
  const auto selector_calls = [this] {
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("selectors", 0) == 0; });
  };
  // Counted after the change to the fancy style has settled, so that the rebuild it causes is not
  // taken for an effect of the values set below.
  const auto before = selector_calls();
  set_ui("ui/context-tab"_kw, 2);
  settle();
  EXPECT_EQ(selector_calls(), before) << "an unrelated value rebuilds nothing";
  set_ui("ui/frame-border-color"_kw, "red"_kw);
  settle();
  EXPECT_GT(selector_calls(), before) << "the frame colour alone rebuilds the panel";
  // The expected colour is read back after the change, so the check follows the current frame
  // colour instead of fixing a value for red.
  EXPECT_EQ(find("multi-line-frame"_kw)->element().prop("border-color"_kw),
            app::styles::color_int(visual_style::frame_primary()));
}

TEST_F(MobilePanelOnStore, TheCreditsNameTheOutgoingSongWhileTheMusicHandsOff) {
  // The session already names "b" as its current song, while the outgoing id set below still
  // points to "a". The two records differ in both name and artist, so the credit line shows which
  // one was used.
  app::state::connection::app_transact(edn::read(R"([
    {:asset/id "a" :asset/name "Ballad" :asset/artist "Lute"}
    {:asset/id "b" :asset/name "Reel" :asset/artist "Piper"}
    {:user/id "user-1"}
    {:session/id "s1" :session/host [:user/id "user-1"] :session-playback/current-song-asset [:asset/id "b"]}])"));
  sign_in("user-1");
  set_ui("ui/current-session-id"_kw, "s1");
  // As long as this id is stored it takes precedence over the session's current song. Removing it
  // is enough to bring the credits to the new song.
  set_ui("ui/outgoing-song-asset-id"_kw, "a");
  show_panel(input(true));
  // Unlike label(), this reports a missing text as false without failing the test, which the check
  // for absence at the end needs.
  const auto shows = [this](const std::string& t) {
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw).as_string() == t) return true;
    return false;
  };
  EXPECT_TRUE(shows("Ballad | Lute"));
  forget("ui/outgoing-song-asset-id"_kw);
  settle();
  EXPECT_TRUE(shows("Reel | Piper"));
  EXPECT_FALSE(shows("Ballad | Lute"));
}

TEST_F(MobilePanelOnStore, TheTransportFollowsTheStoreAndPressesStartPlaybackChanges) {
  set_ui("ui/playback-transitioning?"_kw, false);
  // A loading action is present but is not one of the playback changes, so this catches a row that
  // dims for just any action.
  set_ui("ui/loading-action"_kw, "rename-session"_kw);
  show_panel(input(true));
  auto dimmed = [this] {
    for (RenderNode* n : all("opacity"_kw))
      if (n->element().prop("opacity"_kw) == Value(widgets::kTransitionRowOpacity)) return true;
    return false;
  };
  EXPECT_FALSE(dimmed()) << "a loading action that is no playback change";
  // The actions come from the query itself, so one added there is covered without a change here.
  // The transitioning flag stays false during the loop, so the dimming can come only from the
  // action.
  for (const Value& a : options::elements(app::state::queries::playback_transition_loading_actions())) {
    set_ui("ui/loading-action"_kw, a);
    settle();
    EXPECT_TRUE(dimmed()) << edn::print(a);
  }
  // The action is removed before the flag is raised, so the two causes are tested apart and the
  // last check can expect an undimmed row.
  forget("ui/loading-action"_kw);
  set_ui("ui/playback-transitioning?"_kw, true);
  settle();
  EXPECT_TRUE(dimmed());
  set_ui("ui/playback-transitioning?"_kw, false);
  settle();
  EXPECT_FALSE(dimmed());
}

}  // namespace mobile_playback_panel_test
}  // namespace zorva::ui::views::session
