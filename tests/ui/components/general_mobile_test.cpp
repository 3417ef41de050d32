// The mobile side overlay and the round mobile buttons on the mobile reference canvas: the scrim
// that swallows every tap, the sheet on either side with its inner border and optional scroll
// view, and the buttons' sizes, offsets, colours and presses at each layout scale.
#include "ui/components/general_mobile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/styles/styles.h"
#include "app/styles/themes.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::components::general {
namespace general_mobile_test {

using namespace testing;
namespace themes = app::styles::themes;
using app::styles::qcolor;

// About 914.29 × 411.43, so positions counted from the right edge are fractional; a right-hand
// sheet starts at 594.29.
const QSizeF kMobile(6400.0 / 7, 2880.0 / 7);

// The mobile screen: a white page that logs taps, the session button, then `overlay`.
struct MobileScreen {
  ControlHarness c{kMobile};

  void show(std::vector<Element> overlay, Value session_button = Value::map()) {
    // Later children of a stack lie on top, so the overlay added last covers both the page and the
    // session button.
    std::vector<Element> children = {positioned_fill(tap_region(c.record("beneath"), colored_box(Qt::white))),
                                     mobile_session_button(session_button)};
    for (Element& e : overlay) children.push_back(std::move(e));
    // Mounting the stack directly, not through show(), adds no box of the harness's own, and the
    // expand fit makes the page fill the screen.
    c.h.mount(stack(std::move(children), Value::map({{"fit"_kw, "expand"_kw}})));
    c.h.step();
  }
  // The sheet is recognised by its fill alone; without an overlay the result is null.
  RenderNode* sheet() const {
    for (RenderNode* n : c.all("decorated-box"))
      if (decoration_of(n).fill == qcolor(themes::bg_primary)) return n;
    return nullptr;
  }
};

TEST(MobileSideOverlay, TheScrimCoversTheScreenAndTheSheetLiesOnItsSideWithTheBorderInside) {
  struct Case {
    Value side;
    double left;
    int border_side;  // index into the decoration's borders
  };
  // The border is on the edge facing the page: index 2, the right side, for a left sheet, and
  // index 0, the left side, for a right sheet.
  for (const Case& c : {Case{"left"_kw, 0, 2}, Case{"right"_kw, kMobile.width() - 320, 0}}) {
    SCOPED_TRACE(edn::print(c.side));
    MobileScreen m;
    const std::vector<Element> overlay =
        mobile_side_overlay(Value::map({{"side"_kw, c.side}, {"child"_kw, text("Session").value()}}));
    // The two elements are the scrim and the sheet, in painting order; the sheet's pixel checked
    // below would be darkened if the scrim came last.
    ASSERT_EQ(overlay.size(), 2u);
    m.show(overlay);
    const QRectF screen(QPointF(), kMobile);
    RenderNode* scrim = nullptr;
    for (RenderNode* n : m.c.all("decorated-box"))
      if (decoration_of(n).fill == argb(kScrimColor)) scrim = n;
    ASSERT_NE(scrim, nullptr);
    EXPECT_EQ(ControlHarness::rect(scrim), screen);
    RenderNode* sheet = m.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ControlHarness::rect(sheet), QRectF(c.left, 0, 320, kMobile.height()));
    const Decoration d = decoration_of(sheet);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(d.borders[i], (i == c.border_side ? BorderSide{1, qcolor(themes::border_subtle)} : BorderSide{})) << i;
    const RenderNode* content = m.c.find("text", 1);  // after the session button's glyph
    ASSERT_EQ(text_of(content), "Session");
    EXPECT_EQ(ControlHarness::rect(content).topLeft(), QPointF(c.left + 16, 16)) << "16 inside the sheet";
    // The page under the scrim: white at alpha 0xAA black.
    const QPointF open_part(c.left == 0 ? 600 : 100, 300);
    // The alpha 0xAA is 170 of 255, which leaves 85, or 0x55, of white's 255 in each channel.
    EXPECT_TRUE(ui::testing::near(m.c.h.pixel(open_part), QColor(0x55, 0x55, 0x55), 2))
        << m.c.h.pixel(open_part).name().toStdString();
    EXPECT_EQ(m.c.h.pixel({c.left + 160, 300}), qcolor(themes::bg_primary));
  }
}

// The first two taps hit the scrim and dismiss once each, the third hits the sheet and reports
// nothing. "beneath" must never appear in the log, not even when there is no dismiss callback.
TEST(MobileSideOverlay, TheScrimSwallowsEveryTapAndTheSheetNeverReachesIt) {
  for (bool with_dismiss : {true, false}) {
    SCOPED_TRACE(with_dismiss ? "with :on-dismiss" : "without");
    MobileScreen m;
    m.show(mobile_side_overlay(
        Value::map({{"side"_kw, "left"_kw}, {"on-dismiss"_kw, with_dismiss ? m.c.record("dismiss") : Value()}})));
    m.c.tap(QPointF(600, 100));
    // The button's centre is 12 + 48 / 2 = 36 from the top and right edges.
    m.c.tap(QPointF(kMobile.width() - 36, 36));  // the session button lies under the scrim
    m.c.tap(QPointF(100, 300));                  // the sheet's empty part
    EXPECT_EQ(m.c.log, (with_dismiss ? std::vector<std::string>{"dismiss", "dismiss"} : std::vector<std::string>{}));
  }
  // Without the overlay the page and the button take the taps.
  MobileScreen m;
  // The same screen without the overlay shows that the page and the button do react, so the
  // silence above is the scrim's doing.
  m.show({}, Value::map({{"on-press"_kw, m.c.record("session")}}));
  m.c.tap(QPointF(100, 100));
  m.c.tap(QPointF(kMobile.width() - 36, 36));
  EXPECT_EQ(m.c.log, (std::vector<std::string>{"beneath", "session"}));
}

TEST(MobileSideOverlay, TheContentScrollsUnlessScrollIsExactlyFalse) {
  struct Case {
    const char* name;
    Value scroll;
    bool scrolls;
  };
  for (const Case& c : {Case{"absent", Value(), true}, Case{"true", true, true}, Case{"any value", "no", true},
                        Case{"false", false, false}}) {
    SCOPED_TRACE(c.name);
    MobileScreen m;
    // The child is 2000 high, far more than the screen's 411, so the sheet would grow if its
    // height followed its content.
    Value options =
        Value::map({{"side"_kw, "left"_kw}, {"child"_kw, sized_box(100, 2000, colored_box(Qt::red)).value()}});
    // For the absent case the key is left out altogether, not set to nil.
    if (!c.scroll.is_nil()) options = options.assoc("scroll?"_kw, c.scroll);
    m.show(mobile_side_overlay(options));
    EXPECT_EQ(m.c.find("scroll-view") != nullptr, c.scrolls);
    EXPECT_EQ(ControlHarness::rect(m.sheet()).height(), kMobile.height()) << "the sheet keeps the screen's height";
  }
}

TEST(MobileButtons, SizesOffsetsAndColoursFollowScaleAndOpen) {
  struct Case {
    const char* name;
    Value scale;
    double size, icon, offset;
  };
  // Size, icon and offset all grow with the scale: 1.5 gives 48 × 1.5 = 72, 24 × 1.5 = 36 and 12 ×
  // 1.5 = 18. A value that is no number, such as false or the text "2", counts as 1.
  const std::vector<Case> cases = {
      {"absent", Value(), 48, 24, 12}, {"false", false, 48, 24, 12}, {"1.5", 1.5, 72, 36, 18},
      {"2 as an int", 2, 96, 48, 24},  {"a text", "2", 48, 24, 12},
  };
  for (const Case& c : cases)
    for (bool open : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (open ? ", open" : ", closed"));
      // The shared button colours are checked against the theme first, so a change there fails
      // here and not only in the pixels.
      const auto colors = app::styles::styles::button_colors(open ? "primary"_kw : "secondary"_kw);
      const QColor fill = qcolor(open ? themes::accent_primary : app::styles::styles::secondary_button_fill);
      const QColor fg = qcolor(open ? themes::bg_primary : themes::accent_primary);
      EXPECT_EQ(qcolor(colors.bg), fill);
      EXPECT_EQ(qcolor(colors.fg), fg);
      Value o = Value::map({{"open?"_kw, open}});
      if (!c.scale.is_nil()) o = o.assoc("scale"_kw, c.scale);

      ControlHarness h(kMobile);
      // The session button places itself, so it needs a stack that fills the screen. Mounted this
      // way its box is the first one, not the second as after show().
      h.h.mount(stack({mobile_session_button(o)}, Value::map({{"fit"_kw, "expand"_kw}})));
      h.h.step();
      RenderNode* surface = h.find("decorated-box");
      // At scale 2 the left edge is 914.29 − 24 − 96, about 794.29, and the top is 24.
      EXPECT_EQ(ControlHarness::rect(surface), QRectF(kMobile.width() - c.offset - c.size, c.offset, c.size, c.size));
      EXPECT_EQ(decoration_of(surface).fill, fill);
      EXPECT_EQ(decoration_of(surface).radii[0], 999);
      EXPECT_EQ(text_style_of(h.find("text")).get("size"_kw), Value(c.icon));
      EXPECT_EQ(color_from(text_style_of(h.find("text")).get("color"_kw)), fg);
      const QPointF centre = ControlHarness::rect(surface).center();
      // At size 48 the point is 19.2 from the centre: outside the icon, which reaches 12, and
      // inside the circle, which reaches 24.
      EXPECT_EQ(h.h.pixel(centre + QPointF(c.size * 0.4, 0)), fill) << "filled round the icon";

      h.show(mobile_menu_button(o));
      EXPECT_EQ(ControlHarness::rect(h.find("decorated-box", 1)), QRectF(0, 0, c.size, c.size)) << "not positioned";
      EXPECT_EQ(decoration_of(h.find("decorated-box", 1)).fill, fill);
    }
}

TEST(MobileButtons, EachTapReportsWhateverOpenSaysAndWithoutACallbackNothing) {
  for (bool open : {false, true}) {
    ControlHarness h(kMobile);
    // The buttons are 48 wide and side by side, so their centres are at x = 24 and x = 72. Only
    // the first has a callback.
    h.show(row({mobile_menu_button(Value::map({{"open?"_kw, open}, {"on-press"_kw, h.record("menu")}})),
                mobile_menu_button(Value::map({{"open?"_kw, open}}))}));
    h.tap(QPointF(24, 24));
    h.tap(QPointF(24, 24));
    h.tap(QPointF(72, 24));
    // Two taps give two reports whether :open? is true or false, and the third tap, on the button
    // without a callback, adds none.
    EXPECT_EQ(h.log, (std::vector<std::string>{"menu", "menu"}));
    // Box 0 belongs to show(), so 1 and 2 are the two buttons; lacking a callback must not make
    // the second look disabled.
    EXPECT_EQ(decoration_of(h.find("decorated-box", 2)).fill, decoration_of(h.find("decorated-box", 1)).fill)
        << "the same colours";
  }
}

}  // namespace general_mobile_test
}  // namespace zorva::ui::components::general
