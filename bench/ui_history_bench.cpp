// The session history's text: a 5 000-entry history laid out as the screen's selectable text (a
// frame at a new width, so every paragraph is shaped again) beside QTextDocument laying out the
// same text and formats at a new width (aim: under 2×); and a frame after one line is appended
// beside that full layout (aim: under a tenth). Process CPU time. Compiled into ui_bench.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <string>

#include "core/edn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/selectable_text.h"
#include "ui/views/session_history.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
namespace session = zorva::ui::views::session;

constexpr int kEntries = 5000;

// Entry i depends only on i, so transcripts(n) is a prefix of transcripts(n + 1) and the append
// benchmark's two texts differ by the last entry alone. Texts repeat every four entries and
// speakers every three: i = 0 is Tobin at hue 0, i = 1 and 2 are Mara at hues 40 and 80. Start
// times lie one second apart.
Value transcripts(int n) {
  static const char* const lines[] = {"We leave at dawn and follow the river north.",
                                      "The bridge is out, we need another way across.",
                                      "I check the cart for anything useful.", "Roll for perception, everyone."};
  VectorBuilder out;
  for (int i = 0; i < n; ++i)
    out.conj(
        Value::map({{"session-transcript/id"_kw, "t" + std::to_string(i)},
                    {"session-transcript/text"_kw, lines[i % 4]},
                    {"session-transcript/final?"_kw, true},
                    {"session-transcript/started-at"_kw, Value(Instant::from_millis(1704067200000LL + 1000LL * i))},
                    {"session-transcript/speaker-member"_kw,
                     Value::map({{"session-membership/display-name"_kw, i % 3 ? "Mara" : "Tobin"},
                                 {"session-membership/display-color-h"_kw, 40.0 * (i % 3)}})}}));
  return std::move(out).build();
}

Value spans(int n) { return session::session_history_spans(transcripts(n), Value::vector(), Value()); }

// The size of 15 must match the pixel size of the peer's base font, or the two layouts would shape
// different text.
Value style() {
  return Value::map({{"style"_kw, Value::map({{"size"_kw, 15}, {"line-height"_kw, 1.5}, {"color"_kw, 0xFFF3F5F8}})}});
}

ui::Element history(const Value& s, double width) {
  return ui::align(ui::Alignment::top_left(), ui::sized_box(width, std::nullopt, ui::selectable_text(s, style())));
}

void BM_History5000FullLayout(benchmark::State& state) {
  ui::testing::UiHarness h({1280, 720});
  // Built before the loop, so the timing covers layout and drawing but not the making of the
  // spans.
  const Value s = spans(kEntries);
  h.mount(history(s, 1000));
  int i = 0;
  for (auto _ : state) {
    // The width goes 1001, 1000, 1001 and so on. The mount used 1000, so even the first iteration
    // meets a new width.
    h.surface().set_root(history(s, 1000 + (++i % 2)));
    h.step();
  }
}
BENCHMARK(BM_History5000FullLayout)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_History5000AppendOneLine(benchmark::State& state) {
  ui::testing::UiHarness h({1280, 720});
  const Value before = spans(kEntries), after = spans(kEntries + 1);
  h.mount(history(before, 1000));
  int i = 0;
  for (auto _ : state) {
    // Odd iterations show the extra entry and even ones take it away again, so the text stays near
    // 5000 entries however long the run.
    h.surface().set_root(history(++i % 2 ? after : before, 1000));
    h.step();
  }
}
BENCHMARK(BM_History5000AppendOneLine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_History5000_PeerQTextDocument(benchmark::State& state) {
  // No harness is made here, and Qt needs its application object before fonts are used.
  ui::testing::offscreen_app();
  ui::ensure_fonts();
  QTextDocument doc;
  QFont base("Inter");
  base.setPixelSize(15);
  doc.setDefaultFont(base);
  QTextCursor cursor(&doc);
  for (const Value& span : spans(kEntries).items()) {
    QTextCharFormat f;
    const Value st = span.get("style"_kw);
    if (st.get("weight"_kw) == Value(700)) f.setFontWeight(QFont::Bold);
    // The integer is 0xAARRGGBB; fromRgba keeps its alpha, which the plain QRgb constructor of
    // QColor ignores.
    if (st.get("color"_kw).is_int()) f.setForeground(QColor::fromRgba(static_cast<QRgb>(st.get("color"_kw).as_int())));
    const QString text = QString::fromStdString(std::string(span.get("text"_kw).as_string()));
    const QStringList parts = text.split('\n');
    for (qsizetype k = 0; k < parts.size(); ++k) {
      // A block starts only at a newline, so a span without one continues the current paragraph.
      // "a\n\nb" splits into "a", "" and "b", giving two new blocks with the first left empty.
      if (k > 0) cursor.insertBlock();
      if (!parts[k].isEmpty()) cursor.insertText(parts[k], f);
    }
  }
  int i = 0;
  for (auto _ : state) {
    doc.setTextWidth(1000 + (++i % 2));
    // Asking for the size makes Qt finish the layout, which it may otherwise do lazily.
    benchmark::DoNotOptimize(doc.documentLayout()->documentSize());
  }
}
BENCHMARK(BM_History5000_PeerQTextDocument)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
