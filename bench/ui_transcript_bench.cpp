// The live transcript's typewriter: one step over five messages of 200 words — the next shown
// lines, the paragraph's spans and the paragraph shaped at the box's width — beside a QTextLayout
// made from scratch for the same text and formats at the same width (aim: under 1.5×). Compiled
// into ui_bench.
#include <benchmark/benchmark.h>

#include <QTextLayout>
#include <string>

#include "app/styles/styles.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/theme.h"
#include "ui/views/transcript_lines.h"
#include "ui/views/transcript_typewriter.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
namespace session = zorva::ui::views::session;

// Comes to 1200 pixels. Both benchmarks wrap at this width, so they break the same text under the
// same limit.
constexpr double kWidth = 1280 - 32 - 48;

// Makes repeatable text with no random source. The pool holds 18 words, and since 7 shares no
// factor with 18, every run of 18 words uses the whole pool. With seed 0 the indices go 0, 7, 14,
// 3, giving "the we someone not".
std::string words(int n, int seed) {
  static const char* const pool[] = {"the",    "rain",   "has",     "not",     "let",     "up",
                                     "since",  "we",     "left",    "harbour", "candles", "burning",
                                     "inside", "chapel", "someone", "was",     "here",    "before"};
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(i ? " " : "") + pool[(i * 7 + seed) % std::size(pool)];
  return out;
}

// Five provisional messages of 200 words; the shown lines lack the last word of the last one.
struct Fixture {
  Value target, shown, style;
  Fixture() {
    VectorBuilder rows;
    for (int m = 0; m < 5; ++m)
      rows.conj(Value::map({{"session-transcript/id"_kw, "t" + std::to_string(m)},
                            {"session-transcript/text"_kw, words(200, m)},
                            {"session-transcript/started-at"_kw, Value(Instant::from_millis(m * 1000))},
                            {"session-transcript/speaker-member"_kw,
                             Value::map({{"session-membership/display-name"_kw, "Speaker " + std::to_string(m)}})}}));
    target = session::recent_transcript_lines(std::move(rows).build());
    const std::string full = std::string(target.nth(4).get("text"_kw).as_string());
    // The cut falls after the last space, so the shown text keeps that space and lacks exactly one
    // word. For words(200, 4) that word has index (199 * 7 + 4) % 18 = 11, "burning".
    const std::string cut = full.substr(0, full.rfind(' ') + 1);
    VectorBuilder s;
    for (int i = 0; i < 4; ++i) s.conj(target.nth(i));
    s.conj(Value(target.nth(4)).assoc("text"_kw, cut));
    shown = std::move(s).build();
    style = Value::map(
        {{"style"_kw, app::styles::styles::on_image_text(Value::map({{"size"_kw, 13}, {"line-height"_kw, 1.3}}))}});
  }
};

// Built on the first call and then shared. Both benchmarks call offscreen_app() before this, so
// the fixture is made with the application in place.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_TranscriptTypewriterStep(benchmark::State& state) {
  ui::testing::offscreen_app();
  const Fixture& f = fixture();
  const ui::TextStyle body = ui::Theme().text.body;
  for (auto _ : state) {
    // Starts from the same f.shown on each pass and stores nothing back, so each iteration
    // measures the same step instead of moving on through the text.
    const Value next = session::next_animated_lines(f.shown, f.target, 1);
    const Value spans = session::transcript_spans_for_lines(next);
    benchmark::DoNotOptimize(ui::measure_rich_text(spans, f.style, body, kWidth));
  }
}
BENCHMARK(BM_TranscriptTypewriterStep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_TranscriptTypewriterStep_PeerQTextLayout(benchmark::State& state) {
  ui::testing::offscreen_app();
  ui::ensure_fonts();
  const Fixture& f = fixture();
  // The same text and formats, made once: the peer only lays them out.
  const Value spans = session::transcript_spans_for_lines(session::next_animated_lines(f.shown, f.target, 1));
  QString text;
  QList<QTextLayout::FormatRange> formats;
  QFont base("Inter");
  base.setPixelSize(13);
  for (const Value& span : spans.items()) {
    // QTextLayout breaks a line at U+2028, not at '\n'. The swap is one character for one, so the
    // lengths taken below still fit the text.
    const QString piece =
        QString::fromStdString(std::string(span.get("text"_kw).as_string())).replace('\n', QChar::LineSeparator);
    QTextLayout::FormatRange r;
    // Taken before the piece is appended, so the range begins where this span's text will land.
    // Both numbers count UTF-16 units, as QTextLayout expects.
    r.start = static_cast<int>(text.size());
    r.length = static_cast<int>(piece.size());
    QFont font = base;
    font.setWeight(span.get("style"_kw).get("weight"_kw) == Value(700) ? QFont::Bold : QFont::Normal);
    r.format.setFont(font);
    text += piece;
    formats.push_back(r);
  }
  for (auto _ : state) {
    // Made inside the loop so that no shaping from an earlier pass is reused.
    QTextLayout layout(text, base);
    layout.setCacheEnabled(true);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width must be set before the next createLine(), since it decides how much text this
      // line takes and so where the next one starts. An invalid line ends the loop once the text
      // is used up.
      line.setLineWidth(kWidth);
      line.setPosition(QPointF(0, y));
      // 13 * 1.3 = 16.9 pixels a line, the size and line height of the fixture's style.
      y += 13 * 1.3;
    }
    layout.endLayout();
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_TranscriptTypewriterStep_PeerQTextLayout)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
