// The listen button drawing: which pictures show in each state and how they stack, the status
// badge and its tooltip, the accessible label of every state, taps, the animated top layer on
// the frame clock, and the one accessible node the canvas exposes.
#include "ui/composites/listen_button.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::composites::general {
namespace listen_button_test {

using namespace literals;
using namespace std::chrono_literals;
using testing::UiHarness;
namespace themes = app::styles::themes;

// Leaves out what is not given: a null state gives a map without "state", and a nil label or
// tooltip gives no key. An empty string is stored, which lets the tests tell an empty text from a
// missing one.
Value indicator(const char* state, bool animated = false, Value label = Value(), Value tip = Value()) {
  Value m = Value::map({{"animated?"_kw, animated}});
  if (state != nullptr) m = std::move(m).assoc("state"_kw, Value::keyword(state));
  if (!label.is_nil()) m = std::move(m).assoc("label"_kw, label);
  if (!tip.is_nil()) m = std::move(m).assoc("tooltip"_kw, tip);
  return m;
}

// Checks the list of pictures and the layers built from it together, since both are made from the
// same indicator and transition flag and must agree.
TEST(ListenButtonPictures, EachStateShowsItsSetAndKeepsTheStillLayers) {
  struct Case {
    Value indicator;
    bool transitioning;
    std::vector<std::string> shown;
  };
  const std::string idle = kListenIdlePicture, error = kListenErrorPicture, bottom = kListenOnBottomPicture,
                    top = kListenOnTopPicture;
  // The animated pair depends on "animated?" and not on the state: even "failed" shows it when
  // animated. A transition drops the pair, but not the error picture of "recovering". The last row
  // shows that "animated?" must be true itself, as "yes" leaves the idle picture. An unknown state
  // is drawn like "off".
  const Case cases[] = {
      {Value(), false, {idle}},
      {indicator("off"), false, {idle}},
      {indicator("starting"), false, {idle}},
      {indicator("active"), false, {idle}},
      {indicator("active", true), false, {bottom, top}},
      {indicator("active", true), true, {idle}},
      {indicator("recovering"), false, {error}},
      {indicator("recovering"), true, {error}},
      {indicator("failed"), false, {error}},
      {indicator("failed", true), false, {bottom, top}},
      {indicator("permission-denied"), false, {idle}},
      {indicator("strange"), false, {idle}},
      {Value::map({{"state"_kw, "active"_kw}, {"animated?"_kw, "yes"}}), false, {idle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(edn::print(c.indicator) + (c.transitioning ? " transitioning" : ""));
    const Value transitioning(c.transitioning);
    std::vector<std::string> shown;
    for (const Value& p : listen_button_image_assets(c.indicator, transitioning).items())
      shown.emplace_back(p.as_string());
    EXPECT_EQ(shown, c.shown);

    // Layers bottom to top: the three still pictures always, the animated one only when shown.
    const Element layers = listen_button_layers(c.indicator, transitioning);
    std::vector<std::string> order;
    for (const Element& layer : layers.children()) {
      // Each layer is keyed by the path of its picture, which is how a layer is matched to the
      // expected list here.
      const std::string path(layer.key().as_string());
      order.push_back(path);
      const bool visible = std::find(c.shown.begin(), c.shown.end(), path) != c.shown.end();
      const Element& inner = layer.children().at(0);
      // The animated layer exists only while it is shown, so it needs no opacity around it. The
      // still ones stay in the tree at opacity 0, which lets their pictures load before they are
      // needed.
      if (path == top) {
        EXPECT_NE(inner.kind_name(), "opacity"_kw);
      } else {
        ASSERT_EQ(inner.kind_name(), "opacity"_kw) << path;
        EXPECT_EQ(inner.number("opacity"_kw, -1), visible ? 1.0 : 0.0) << path;
      }
    }
    std::vector<std::string> expected{idle, error, bottom};
    // Two pictures are shown only in the animated case, so the count is enough to tell that the
    // top layer belongs in the order.
    if (shown.size() == 2) expected.push_back(top);
    EXPECT_EQ(order, expected);
  }
}

TEST(ListenButtonTexts, TooltipAndAccessibleLabelOfEveryState) {
  // The tooltip text comes first, then the label when the tooltip is empty, and nil when neither
  // has any text. Nil matters: the badge then has no tooltip and does not take taps.
  EXPECT_EQ(
      listen_button_status_tooltip(indicator("recovering", false, Value("Recovering audio…"), Value("Reconnecting"))),
      Value("Reconnecting"));
  EXPECT_EQ(listen_button_status_tooltip(indicator("failed", false, Value("No microphone."), Value(""))),
            Value("No microphone."));
  EXPECT_EQ(listen_button_status_tooltip(indicator("failed", false, Value(""), Value(""))), Value());
  EXPECT_EQ(listen_button_status_tooltip(Value()), Value());

  struct Case {
    Value props;
    std::string label;
  };
  // The indicator is stored even when it is nil, so the last row below covers a ready button
  // without any status.
  auto ready = [](Value ind, bool transitioning = false) {
    return Value::map({{"ready?"_kw, true}, {"transitioning?"_kw, transitioning}, {"indicator"_kw, ind}});
  };
  // Readiness is decided first, then the transition, and only then the state. "ready?" must be
  // true itself, so "yes" still reads as loading. The detail for "recovering" is the label
  // although a tooltip is given, the reverse of the badge; "starting" has only a tooltip and uses
  // that. "permission-denied" ignores its label. The space at the end of "Listening is starting. "
  // and the one before " Double tap" are what remains when there is no detail.
  const Case cases[] = {
      {Value::map({}), "Listening controls are loading."},
      {Value::map({{"ready?"_kw, "yes"}, {"indicator"_kw, indicator("active")}}), "Listening controls are loading."},
      {ready(indicator("active", true), true), "Listening is changing state."},
      {ready(indicator("active", true)), "Listening is active. Double tap to stop listening."},
      {ready(indicator("starting")), "Listening is starting. "},
      {ready(indicator("starting", false, Value(), Value("Opening the microphone"))),
       "Listening is starting. Opening the microphone"},
      {ready(indicator("recovering", false, Value("Recovering audio…"), Value("Reconnecting"))),
       "Listening is recovering. Recovering audio…"},
      {ready(indicator("failed")), " Double tap to start listening."},
      {ready(indicator("failed", false, Value("No microphone."))), "No microphone. Double tap to start listening."},
      {ready(indicator("permission-denied", false, Value("x"))), "Zorva needs microphone permission to listen."},
      {ready(indicator("off")), "Not listening. Double tap to start listening."},
      {ready(indicator("strange")), "Not listening. Double tap to start listening."},
      {ready(Value()), "Not listening. Double tap to start listening."},
  };
  for (const Case& c : cases) EXPECT_EQ(listen_button_semantic_label(c.props), c.label) << edn::print(c.props);
}

// A listen button mounted on a black page, with a loader of its own and a pointer.
struct ListenHarness {
  // Larger than the largest button mounted here, 512, so there is page left around it for taps and
  // pointer moves that must miss.
  UiHarness h{{600, 600}};
  std::shared_ptr<paint::ImageLoader> loader = std::make_shared<paint::ImageLoader>();
  // Declared after the loader it puts in the slot, and so destroyed before it. Both go before the
  // harness above, so the loader never outlives the loop.
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader_scope{paint::image_loader_slot(), loader};
  // Works on the surface of the harness, so it has to be declared after it.
  PointerRouter router{h.surface()};
  int toggles = 0;
  // Holds a pointer to this struct, so a harness must not be copied or moved while a button with
  // this handler is mounted.
  Value on_toggle = make_fn("toggle", [this](std::span<const Value>) {
    ++toggles;
    return Value();
  });

  // The overlay host is what a tooltip is shown in. Aligning to the top left puts the button at
  // the origin, so a point in a test is also a point within the button's square. The step at the
  // end means one frame has been drawn when this returns.
  void show(Value props) {
    h.mount(overlay_host(
        colored_box(Qt::black, align(Alignment::top_left(), listen_button(props.assoc("on-toggle"_kw, on_toggle))))));
    h.step();
  }
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
    h.step();
  }
  // Waits (in real time) until the loader holds `path` decoded at `side`, asking for nothing.
  bool decoded(const char* path, int side) {
    // Returns once the first frame has the wanted size, or gives up after 60 seconds. The size
    // matters: a picture held at another size would say nothing about what the button draws at
    // this one.
    return h.loop().pump_until(
        [&] {
          const auto p = loader->any_size(path);
          return p != nullptr && p->frames.front().size() == QSize(side, side);
        },
        60s);
  }
  // The texts on screen but the badge's glyph (the first text): the tooltip's, when one shows.
  std::string tip_text() const {
    const auto texts = h.find_all("text"_kw);
    // A single text is the glyph alone and gives an empty result. With more than one, the last is
    // taken, as the tooltip comes after the button in the tree.
    return texts.size() > 1 ? std::string(texts.back()->element().prop("text"_kw).as_string()) : "";
  }
};

Value ready_props(Value ind, double size = 200) {
  return Value::map({{"ready?"_kw, true}, {"indicator"_kw, std::move(ind)}, {"size"_kw, size}});
}

TEST(ListenButtonBadge, DiameterIconAndColourFollowTheSizeAndState) {
  // The diameter is 0.18 of the side, but at least 20. For 100 that would be 18, raised to 20; for
  // 111 it is 19.98, just under the point where the share takes over; 200 gives 36.
  EXPECT_EQ(listen_badge_diameter(100), 20);
  EXPECT_EQ(listen_badge_diameter(111), 20);
  EXPECT_EQ(listen_badge_diameter(200), 36);

  struct Case {
    const char* state;
    double size;
    double diameter;
    std::uint32_t color;
  };
  // The two states that need the user share the error colour; "starting" uses a quiet text colour.
  // The side of 300 gives 0.18 × 300 = 54.
  const Case cases[] = {{"failed", 100, 20, listen_error_color.argb},
                        {"permission-denied", 200, 36, listen_error_color.argb},
                        {"recovering", 200, 36, listen_warning_color.argb},
                        {"starting", 300, 54, themes::text_secondary.argb}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ListenHarness l;
    l.show(ready_props(indicator(c.state), c.size));
    // The badge is recognised by its round decoration, since other decorated boxes may be in the
    // tree.
    RenderNode* circle = nullptr;
    for (RenderNode* n : l.h.find_all("decorated-box"_kw))
      if (Decoration::from(n->element().prop("decoration"_kw)).circle) circle = n;
    ASSERT_NE(circle, nullptr);
    const QRectF r = UiHarness::rect(circle);
    EXPECT_EQ(r.size(), QSizeF(c.diameter, c.diameter));
    EXPECT_EQ(r.topRight(), QPointF(c.size, 0)) << "flush with the square's top and right edges";
    const Decoration d = Decoration::from(circle->element().prop("decoration"_kw));
    EXPECT_EQ(d.fill, app::styles::qcolor(themes::bg_elevated));
    EXPECT_EQ(d.borders[0], (BorderSide{1.5, QColor::fromRgba(c.color)}));
    const RenderNode* glyph = l.h.find("text"_kw);
    ASSERT_NE(glyph, nullptr);
    // The glyph scales with the badge: 13 for a diameter of 20, 23.4 for 36.
    EXPECT_DOUBLE_EQ(glyph->element().prop("style"_kw).get("size"_kw).as_number(), 0.65 * c.diameter);
    EXPECT_EQ(color_from(glyph->element().prop("style"_kw).get("color"_kw)), QColor::fromRgba(c.color));
  }
  // Both are mounted as animated, so the missing text also shows that the animated layers bring no
  // badge of their own.
  for (const char* calm : {"off", "active"}) {
    ListenHarness l;
    l.show(ready_props(indicator(calm, true)));
    EXPECT_EQ(l.h.find("text"_kw), nullptr) << calm << " has no badge";
  }
}

TEST(ListenButtonInput, TapsToggleOnlyWhileReadyAndNotTransitioning) {
  ListenHarness l;
  // Without any props the button is not ready: it shows a progress ring and keeps the default side
  // of 200, so the layout does not jump when it becomes ready.
  l.show(Value::map({}));
  EXPECT_NE(l.h.find("circular-progress"_kw), nullptr);
  EXPECT_EQ(UiHarness::rect(l.h.find("semantics"_kw)).size(), QSizeF(200, 200));
  l.tap({100, 100});
  EXPECT_EQ(l.toggles, 0) << "not ready";

  // A transition blocks taps just as loading does, but without the progress ring.
  l.show(ready_props(indicator("active", true)).assoc("transitioning?"_kw, true));
  EXPECT_EQ(l.h.find("circular-progress"_kw), nullptr);
  l.tap({100, 100});
  EXPECT_EQ(l.toggles, 0) << "transitioning";

  l.show(ready_props(indicator("off")));
  l.tap({100, 100});
  EXPECT_EQ(l.toggles, 1);
  // The square ends at x 200, so this point is 50 beyond its right edge.
  l.tap({250, 100});
  EXPECT_EQ(l.toggles, 1) << "outside the square";
}

TEST(ListenButtonBadge, ATapShowsItsTooltipForEightSeconds) {
  ListenHarness l;
  l.show(ready_props(
      indicator("recovering", false, Value("Recovering audio…"), Value("The session connection dropped."))));
  // The badge (36 wide) sits at the top right of the 200 square, its touch area 12 wider to the left.
  l.tap({200 - 36 - 6, 10});
  EXPECT_EQ(l.tip_text(), "The session connection dropped.");
  EXPECT_EQ(l.toggles, 0) << "the badge takes its own tap";
  // Takes the pointer off the badge, so that from here on only the passing of time can close the
  // tooltip.
  l.router.move({500, 500}, false);
  // Together with the 200 ms below this makes 8.1 seconds, so the two checks lie on either side of
  // the eight-second limit.
  l.h.loop().advance(7900ms);
  EXPECT_EQ(l.tip_text(), "The session connection dropped.");
  l.h.loop().advance(200ms);
  l.h.step();
  EXPECT_EQ(l.tip_text(), "");

  l.show(ready_props(indicator("starting")));
  // The centre of the badge. With neither tooltip nor label there is nothing to show, so the tap
  // must reach the button beneath and count as a toggle.
  l.tap({200 - 18, 18});
  EXPECT_EQ(l.tip_text(), "") << "no tooltip text, no tooltip";
  EXPECT_EQ(l.toggles, 1) << "a badge without tooltip lets the tap through";
}

// The channels of the pixel at `p`, and whether it is reddish, greyish or black.
bool reddish(QColor c) { return c.red() > c.blue() + 40 && c.red() > 80; }
// Both tests want red above 80, so the black page is neither. A colour such as (200, 60, 60) is
// reddish, as 200 is more than 60 + 40. Green plays no part in either.
bool greyish(QColor c) { return std::abs(c.red() - c.blue()) < 40 && c.red() > 80; }

TEST(ListenButtonPaint, AStateChangeSwitchesPicturesWithoutAnEmptyFrame) {
  ListenHarness l;
  l.show(ready_props(indicator("off")));
  // All three still pictures must be ready before the first change. The error picture is the one
  // that matters: it loads at opacity 0, and that is why the switch below needs no wait.
  ASSERT_TRUE(l.decoded(kListenIdlePicture, 200));
  ASSERT_TRUE(l.decoded(kListenErrorPicture, 200)) << "decoded while still transparent";
  ASSERT_TRUE(l.decoded(kListenOnBottomPicture, 200));
  l.h.step();
  const QPointF core(100, 100);
  EXPECT_TRUE(greyish(l.h.pixel(core))) << l.h.pixel(core).name().toStdString();
  // Showing the new state draws one frame, and the pixel is read from that frame without waiting
  // for the loader.
  l.show(ready_props(indicator("failed")));
  EXPECT_TRUE(reddish(l.h.pixel(core))) << "the first frame after the change shows the error picture: "
                                        << l.h.pixel(core).name().toStdString();
  l.show(ready_props(indicator("off")));
  EXPECT_TRUE(greyish(l.h.pixel(core)));
}

TEST(ListenButtonPaint, TheTopLayerAdvancesOnTheFrameClock) {
  ListenHarness l;
  // At side 512 the picture is drawn at its own size: the ring's first dot is centred at (256, 16).
  l.show(ready_props(indicator("active", true), 512));
  // Both layers of the animated pair must be ready; otherwise the first samples would come from a
  // button that is only partly drawn.
  ASSERT_TRUE(l.decoded(kListenOnTopPicture, 512));
  ASSERT_TRUE(l.decoded(kListenOnBottomPicture, 512));
  l.h.step();
  std::vector<int> greens;  // the dot's green channel: 255 for the head, dimmer behind it
  for (int i = 0; i < 70; ++i) {
    const int g = l.h.pixel({256, 16}).green();
    // Notes a level only when it differs from the one before. A picture frame of 80 ms covers five
    // steps of 16 ms, so without this the list would hold mostly repeats and its length would
    // prove nothing.
    if (greens.empty() || greens.back() != g) greens.push_back(g);
    l.h.step();
  }
  // 70 frames of 16 ms cover more than one lap of 12 × 80 ms: the dot goes through its levels.
  EXPECT_GE(greens.size(), 10u) << "the dot changes as the head runs round";
  EXPECT_NE(std::find(greens.begin(), greens.end(), 255), greens.end()) << "the head passes the dot";
}

// Goes through a real canvas widget and the accessibility interface of Qt instead of the element
// tree, to check what a screen reader would be given.
TEST(ListenButtonAccessibility, TheCanvasShowsOneLiveButton) {
  // Qt needs its application object before any widget can be made, so this comes before the
  // canvas.
  testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  // A loader of the test's own, gone before the loop (the process's one would outlive it).
  auto loader = std::make_shared<paint::ImageLoader>();
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader_scope{paint::image_loader_slot(), loader};
  Canvas canvas;
  canvas.resize(300, 300);
  canvas.show();
  int toggles = 0;
  const Value toggle = make_fn("toggle", [&](std::span<const Value>) {
    ++toggles;
    return Value();
  });
  auto props = [&](const char* state) { return ready_props(indicator(state)).assoc("on-toggle"_kw, toggle); };
  canvas.set_root(listen_button(props("off")));
  // The new root takes effect with the next frame. Time is fake here, so the frame has to be
  // brought on by hand.
  loop.advance(Surface::kFrameInterval);

  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&canvas);
  ASSERT_NE(root, nullptr);
  // Exactly one child is required before it is fetched, as the lines below use it without a null
  // check.
  ASSERT_EQ(root->childCount(), 1);
  QAccessibleInterface* button = root->child(0);
  EXPECT_EQ(button->text(QAccessible::Name), "Not listening. Double tap to start listening.");
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_FALSE(button->state().disabled);
  EXPECT_EQ(button->childCount(), 0) << "pictures and badge are left out";
  // Presses through the accessibility action, without any pointer, and must end in the same
  // handler as a tap.
  button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(toggles, 1);

  std::vector<QString> announced;
  // The slot takes a plain function pointer, so the lambda below cannot capture anything. It
  // reaches the list through this static pointer instead.
  static std::vector<QString>* sink = nullptr;
  sink = &announced;
  SlotScope<void (*)(QAccessibleEvent*)> recording(accessibility_update_slot(), [](QAccessibleEvent* e) {
    if (e->type() == QAccessible::NameChanged) sink->push_back(e->accessibleInterface()->text(QAccessible::Name));
  });
  // Only the state changes, and the name changes with it. The list must hold that one
  // announcement, so a second event for the same change would fail.
  canvas.set_root(listen_button(props("active")));
  loop.advance(Surface::kFrameInterval);
  EXPECT_EQ(announced, std::vector<QString>{"Listening is active. Double tap to stop listening."}) << "a live region";

  canvas.set_root(listen_button(props("active").assoc("transitioning?"_kw, true)));
  loop.advance(Surface::kFrameInterval);
  // Fetched again after the update, because the earlier pointer need not stand for the present
  // child.
  button = root->child(0);
  EXPECT_TRUE(button->state().disabled);
  // A disabled button must offer no action at all, so assistive tools cannot start a press that
  // would be ignored.
  EXPECT_TRUE(button->actionInterface()->actionNames().isEmpty());
  // The static pointer lives on after the test, while the list it refers to ends here.
  sink = nullptr;
}

}  // namespace listen_button_test
}  // namespace zorva::ui::composites::general
