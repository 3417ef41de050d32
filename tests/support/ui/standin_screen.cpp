/*
 * Builds a heavy but repeatable screen: standin_rows makes speech from a fixed seed, and
 * standin_screen turns it into keyed kRow elements beside a panel of wrapped cards, under an
 * animated header. The header's ticker moves a phase and rebuilds, handing the new phase to fresh
 * Spinner and Meter painters. Each run of the kRow builder raises a process-wide counter, so
 * reading it before and after some frames tells whether rows were built again.
 */
#include "support/ui/standin_screen.h"

#include <QPainter>
#include <cmath>
#include <memory>

#include "core/edn.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui::testing {

namespace {

using namespace literals;

// A plain integer without locking, which holds because rows are built on the loop thread only. It
// is never reset, so callers compare two readings.
std::uint64_t row_builds = 0;

const char* kWords[] = {"the",   "dragon", "circles", "above",  "ruined", "tower", "while",  "rain",
                        "falls", "on",     "our",     "weary",  "party",  "torch", "light",  "flickers",
                        "we",    "should", "rest",    "before", "dawn",   "comes", "listen", "closely"};
const char* kSpeakers[] = {"Mira", "Tobin", "Game Master", "Ashe"};

const ComposedKind kRow("standin/row", [](RenderNode&, const Element& self) {
  ++row_builds;
  const Value speaker = self.prop("speaker"_kw);
  const Value said = self.prop("text"_kw);
  return padding(
      {16, 4, 16, 4},
      rich_text(Value::vector({Value::map({{"text"_kw, Value(to_text(speaker) + ": ")},
                                           {"style"_kw, Value::map({{"weight"_kw, 600}, {"color"_kw, "#90caf9"}})}}),
                               Value::map({{"text"_kw, said}, {"style"_kw, Value::map({{"color"_kw, "#e0e0e0"}})}})}),
                Value::map({{"style"_kw, Value::map({{"size"_kw, 14}, {"line-height"_kw, 1.4}})}})));
});

// A ring whose gap turns with the phase.
struct Spinner final : CustomPainter {
  explicit Spinner(double p) : phase(p) {}
  double phase;
  void paint(QPainter& p, QSizeF s) const override {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x90, 0xca, 0xf9), 3, Qt::SolidLine, Qt::RoundCap));
    // The inset of 2 leaves room for half of the 3-wide pen, so the stroke stays inside the box.
    const QRectF r(2, 2, s.width() - 4, s.height() - 4);
    // Qt takes arc angles in sixteenths of a degree, counter-clockwise when positive. The minus
    // sign makes the ring turn clockwise: phase 0.25 starts at -1440, which is -90 degrees. The
    // span of 270 degrees leaves a gap of 90.
    p.drawArc(r, static_cast<int>(-phase * 360 * 16), 270 * 16);
  }
  bool should_repaint(const CustomPainter& old) const override {
    return static_cast<const Spinner&>(old).phase != phase;
  }
};

// Level bars moving with the phase.
struct Meter final : CustomPainter {
  explicit Meter(double p) : phase(p) {}
  double phase;
  void paint(QPainter& p, QSizeF s) const override {
    const int bars = 12;
    const double w = s.width() / bars;
    for (int i = 0; i < bars; ++i) {
      // The factor is about two pi, so the wave joins up when the phase wraps from 1 to 0. The
      // level runs from 0 to 1, and each bar is 0.7 radians ahead of the one before.
      const double level = 0.5 + 0.5 * std::sin(phase * 6.2832 + i * 0.7);
      // Heights stay between 15% and 100% of the box, so no bar vanishes: in a box 36 high, from
      // 5.4 to 36.
      const double h = s.height() * (0.15 + 0.85 * level);
      p.fillRect(QRectF(i * w + 1, s.height() - h, w - 2, h), QColor(0x80, 0xcb, 0xc4));
    }
  }
  bool should_repaint(const CustomPainter& old) const override { return static_cast<const Meter&>(old).phase != phase; }
};

// Drives both painters from a ticker on the frame clock.
class Header final : public State {
 public:
  void init() override {
    ticker_ = std::make_unique<Ticker>(context(), [this](async::Duration e) {
      // One turn takes 1.2 seconds, and fmod keeps the phase in [0, 1): 3.0 seconds elapsed gives
      // 2.5 turns, so phase 0.5.
      phase_ = std::fmod(std::chrono::duration<double>(e).count() / 1.2, 1.0);
      rebuild();
    });
    ticker_->start();
  }
  Element build() override {
    return padding(Insets::all(12),
                   row({sized_box(36, 36, custom_paint(std::make_shared<Spinner>(phase_))), sized_box(12, 0),
                        text("Session: The Sunken Keep",
                             Value::map({{"style"_kw, Value::map({{"size"_kw, 20}, {"weight"_kw, 700}})}})),
                        expanded(sized_box(0, 0)), icon("mic", 24), sized_box(12, 0),
                        sized_box(160, 36, custom_paint(std::make_shared<Meter>(phase_)))}));
  }

 private:
  std::unique_ptr<Ticker> ticker_;
  double phase_ = 0;
};
const StateKind<Header> kHeader("standin/header");

Element card(int i) {
  Decoration d;
  d.fill = QColor(0x26, 0x26, 0x2e);
  d.radii.fill(10);
  // Every fifth card from the first has the blue border (Scene 1, 6, 11 and so on); the others get
  // a faint white one.
  d.borders.fill(BorderSide{1, i % 5 == 0 ? QColor(0x90, 0xca, 0xf9) : QColor(0xff, 0xff, 0xff, 0x30)});
  d.shadows.push_back(Shadow{QColor(0, 0, 0, 0x60), QPointF(0, 3), 8, 0});
  return sized_box(84, 56,
                   decorated_box(d, center(text("Scene " + std::to_string(i + 1),
                                                Value::map({{"style"_kw, Value::map({{"size"_kw, 12}})}})))));
}

}  // namespace

std::vector<StandinRow> standin_rows(int n) {
  std::vector<StandinRow> rows;
  std::uint32_t seed = 7;
  // A linear congruential generator; unsigned overflow wraps modulo 2^32 by definition, so the
  // rows are the same on every platform. Callers shift right by 16 because the low bits of such a
  // generator repeat quickly.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < n; ++i) {
    std::string said;
    // Gives 6 to 19 words. The first draw is 1025555898, which shifted is 15648, and 15648 % 14 is
    // 10, so the first row has 16 words.
    const int words = 6 + static_cast<int>((next() >> 16) % 14);
    for (int w = 0; w < words; ++w) {
      if (w) said += ' ';
      said += kWords[(next() >> 16) % (sizeof kWords / sizeof *kWords)];
    }
    // The 4 must match the length of kSpeakers. The speaker is drawn after the words, and changing
    // the order or number of draws changes every later row.
    rows.push_back({i + 1, kSpeakers[(next() >> 16) % 4], said + "."});
  }
  return rows;
}

Element standin_screen(const std::vector<StandinRow>& rows) {
  std::vector<Element> list;
  list.reserve(rows.size());
  for (const StandinRow& r : rows)
    list.push_back(
        Element(kRow, Value::map({{"speaker"_kw, Value(r.speaker)}, {"text"_kw, Value(r.text)}}), {}, Value(r.id)));
  std::vector<Element> cards;
  // Three cards fit across the panel: 3 * 84 + 2 * 8 = 268, within the 276 left of 300 after the
  // padding.
  for (int i = 0; i < 30; ++i) cards.push_back(card(i));
  Decoration divider;
  divider.borders[0] = BorderSide{1, QColor(0xff, 0xff, 0xff, 0x1f)};
  return column(
      {Element(kHeader),
       expanded(row(
           {expanded(clip_rect(column(std::move(list), Value::map({{"cross-align"_kw, "start"_kw}})))),
            sized_box(300, kInfinity,
                      decorated_box(divider, padding(Insets::all(12),
                                                     wrap(std::move(cards),
                                                          Value::map({{"spacing"_kw, 8}, {"run-spacing"_kw, 8}})))))},
           Value::map({{"cross-align"_kw, "stretch"_kw}})))},
      Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

std::uint64_t standin_row_builds() { return row_builds; }

}  // namespace zorva::ui::testing
