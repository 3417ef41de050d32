// Screen frames: a stand-in for the busiest screen (200 two-span transcript rows, two animated
// painters, 30 bordered boxes with shadows) at 1280×720, beside the same content as QLabels in a
// QScrollArea (and QFrames, and two painting widgets, in the same fonts) rendered with
// QWidget::render. The peer rebuilds nothing between frames: BM_ToolkitFullRepaint is the
// toolkit's frame of the same work, BM_ToolkitFullFrame adds a rebuild of the screen.
//
// Figures are wall time (process CPU beside it): Qt's raster engine hands larger fills to its own
// thread pool, which the calling thread's CPU clock would hide.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <memory>

#include "support/ui/standin_screen.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"

namespace {

using namespace zorva;
using ui::testing::UiHarness;

constexpr QSizeF kWindow(1280, 720);

// A frame in which everything repaints: the screen function builds a fresh element tree (equal
// rows), the tree is reconciled, laid out and the whole window painted.
void BM_ToolkitFullFrame(benchmark::State& state) {
  UiHarness h(kWindow);
  const auto rows = ui::testing::standin_rows();
  h.mount(ui::testing::standin_screen(rows));
  h.step(2);
  const std::uint64_t builds = ui::testing::standin_row_builds();
  for (auto _ : state) {
    h.surface().set_root(ui::testing::standin_screen(rows));
    h.surface().add_damage(QRectF(QPointF(), kWindow));
    h.step();
  }
  state.counters["rows_rebuilt"] = benchmark::Counter(static_cast<double>(ui::testing::standin_row_builds() - builds),
                                                      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ToolkitFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The whole window repainted with nothing rebuilt or laid out again: the work the QWidget peer
// does in each of its frames (QWidget::render of a window whose widgets did not change).
void BM_ToolkitFullRepaint(benchmark::State& state) {
  UiHarness h(kWindow);
  h.mount(ui::testing::standin_screen(ui::testing::standin_rows()));
  h.step(2);
  for (auto _ : state) {
    h.surface().add_damage(QRectF(QPointF(), kWindow));
    h.step();
  }
}
BENCHMARK(BM_ToolkitFullRepaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The first frame: every node made and every text shaped.
void BM_ToolkitFirstFrame(benchmark::State& state) {
  const auto rows = ui::testing::standin_rows();
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<UiHarness>(kWindow);
    state.ResumeTiming();
    h->mount(ui::testing::standin_screen(rows));
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ToolkitFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A frame of the running screen: only the two painters animate (damage limited to them).
void BM_ToolkitAnimatedFrame(benchmark::State& state) {
  UiHarness h(kWindow);
  h.mount(ui::testing::standin_screen(ui::testing::standin_rows()));
  h.step(2);
  double damaged = 0;
  for (auto _ : state) {
    h.step();
    damaged += h.surface().last_damage().boundingRect().width() * h.surface().last_damage().boundingRect().height();
  }
  state.counters["damaged_px"] = benchmark::Counter(damaged, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ToolkitAnimatedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A rebuild after one row's text changed: the screen function runs again over all rows; only the
// changed row builds.
void BM_ToolkitOneRowChanged(benchmark::State& state) {
  UiHarness h(kWindow);
  auto rows = ui::testing::standin_rows();
  h.mount(ui::testing::standin_screen(rows));
  h.step(2);
  const std::uint64_t builds = ui::testing::standin_row_builds();
  std::int64_t n = 0;
  for (auto _ : state) {
    rows[5].text = "a new line arrives, number " + std::to_string(++n) + ".";
    h.surface().set_root(ui::testing::standin_screen(rows));
    h.step();
  }
  state.counters["rows_rebuilt"] = benchmark::Counter(static_cast<double>(ui::testing::standin_row_builds() - builds),
                                                      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ToolkitOneRowChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// --- the peer: widgets --------------------------------------------------------------------------

class PhaseWidget : public QWidget {
 public:
  explicit PhaseWidget(bool spinner) : spinner_(spinner) {}
  double phase = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (spinner_) {
      p.setPen(QPen(QColor(0x90, 0xca, 0xf9), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawArc(QRectF(2, 2, width() - 4, height() - 4), static_cast<int>(-phase * 360 * 16), 270 * 16);
      return;
    }
    const double w = width() / 12.0;
    for (int i = 0; i < 12; ++i) {
      const double h = height() * (0.15 + 0.85 * (0.5 + 0.5 * std::sin(phase * 6.2832 + i * 0.7)));
      p.fillRect(QRectF(i * w + 1, height() - h, w - 2, h), QColor(0x80, 0xcb, 0xc4));
    }
  }

 private:
  bool spinner_;
};

void BM_QWidgetPeer(benchmark::State& state) {
  ui::testing::offscreen_app();
  // The toolkit's texts: Inter at the stand-in's sizes and weights, not the platform's default
  // font, so that both sides draw the same glyphs.
  ui::ensure_fonts();
  auto font = [](int pixels, QFont::Weight weight) {
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
  };
  QWidget window;
  window.resize(kWindow.toSize());
  window.setStyleSheet(QString());
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
  pal.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(&window);
  auto* header = new QHBoxLayout();
  auto* spinner = new PhaseWidget(true);
  spinner->setFixedSize(36, 36);
  auto* meter = new PhaseWidget(false);
  meter->setFixedSize(160, 36);
  auto* title = new QLabel("Session: The Sunken Keep");
  title->setTextFormat(Qt::PlainText);
  title->setFont(font(20, QFont::Bold));
  header->addWidget(spinner);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(meter);
  outer->addLayout(header);
  auto* body = new QHBoxLayout();
  auto* scroll = new QScrollArea();
  auto* list = new QWidget();
  auto* rows_layout = new QVBoxLayout(list);
  for (const auto& r : ui::testing::standin_rows()) {
    auto* row = new QHBoxLayout();
    auto* who = new QLabel(QString::fromStdString(r.speaker + ": "));
    who->setTextFormat(Qt::PlainText);
    QPalette wp = who->palette();
    wp.setColor(QPalette::WindowText, QColor(0x90, 0xca, 0xf9));
    who->setPalette(wp);
    who->setFont(font(14, QFont::DemiBold));
    auto* said = new QLabel(QString::fromStdString(r.text));
    said->setTextFormat(Qt::PlainText);
    said->setFont(font(14, QFont::Normal));
    said->setWordWrap(true);
    row->addWidget(who);
    row->addWidget(said, 1);
    rows_layout->addLayout(row);
  }
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  body->addWidget(scroll, 1);
  auto* side = new QWidget();
  side->setFixedWidth(300);
  auto* grid = new QGridLayout(side);
  for (int i = 0; i < 30; ++i) {
    auto* card = new QFrame();
    card->setFrameShape(QFrame::Box);
    card->setLineWidth(1);
    card->setFixedSize(84, 56);
    auto* inner = new QVBoxLayout(card);
    auto* label = new QLabel(QString("Scene %1").arg(i + 1));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font(12, QFont::Normal));
    inner->addWidget(label);
    grid->addWidget(card, i / 3, i % 3);
  }
  body->addWidget(side);
  outer->addLayout(body, 1);
  window.show();
  QImage image(kWindow.toSize(), QImage::Format_ARGB32_Premultiplied);
  window.render(&image);
  double phase = 0;
  for (auto _ : state) {
    phase += 0.0133;
    spinner->phase = meter->phase = phase;
    window.render(&image);
  }
}
BENCHMARK(BM_QWidgetPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One wheel step over a long document: 2 000 two-run paragraphs in a scroll view, beside a
// read-only QTextEdit holding the same document scrolled by the same step.
constexpr int kParagraphs = 2000;

std::string paragraph_text(int i) {
  return "Paragraph " + std::to_string(i) +
         " tells how the party crossed the flooded hall, argued about the map, "
         "and found the door that the innkeeper had warned them about.";
}

void BM_ToolkitWheelStepLongDocument(benchmark::State& state) {
  using namespace zorva::literals;
  UiHarness h(kWindow);
  std::vector<ui::Element> paragraphs;
  for (int i = 0; i < kParagraphs; ++i)
    paragraphs.push_back(
        ui::rich_text(Value::vector({Value::map({{"text"_kw, "Speaker " + std::to_string(i % 7) + ": "},
                                                 {"style"_kw, Value::map({{"weight"_kw, 600}})}}),
                                     Value::map({{"text"_kw, paragraph_text(i)}})})));
  auto controller = ui::make_scroll_controller();
  h.mount(ui::scroll_view(Value::map({{"controller"_kw, ui::box(controller)}}), ui::column(paragraphs)));
  h.step(2);
  controller->jump_to(controller->max_extent() / 2);
  h.step();
  ui::PointerRouter router(h.surface());
  double direction = -120;
  for (auto _ : state) {
    router.wheel({640, 360}, {0, direction});
    direction = -direction;
    h.step();
  }
}
BENCHMARK(BM_ToolkitWheelStepLongDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_QTextEditWheelStepLongDocument(benchmark::State& state) {
  ui::testing::offscreen_app();
  QTextEdit edit;
  edit.setReadOnly(true);
  edit.resize(kWindow.toSize());
  QTextCursor cursor(edit.document());
  QTextCharFormat bold, plain;
  bold.setFontWeight(600);
  for (int i = 0; i < kParagraphs; ++i) {
    if (i > 0) cursor.insertBlock();
    cursor.insertText(QString::fromStdString("Speaker " + std::to_string(i % 7) + ": "), bold);
    cursor.insertText(QString::fromStdString(paragraph_text(i)), plain);
  }
  edit.show();
  QImage image(kWindow.toSize(), QImage::Format_ARGB32_Premultiplied);
  QScrollBar* bar = edit.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  edit.render(&image);
  int direction = static_cast<int>(ui::PointerRouter::kWheelStep);
  for (auto _ : state) {
    bar->setValue(bar->value() + direction);
    direction = -direction;
    edit.viewport()->render(&image);
  }
}
BENCHMARK(BM_QTextEditWheelStepLongDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A megabyte pasted into an empty field (lines of 60 characters), taken until the next frame has
// drawn it: the toolkit's field (one line: cut to its 32 767 units; several lines: whole) beside a
// bare QLineEdit / QPlainTextEdit taking the same paste and painting.
QString megabyte() {
  QString text(1 << 20, 'a');
  for (qsizetype i = 0; i < text.size(); i += 61) text[i] = i % 5 == 0 ? QChar('\n') : QChar(' ');
  return text;
}

void paste_into(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->clear(), e->paste();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->clear(), e->paste();
}

void BM_ToolkitFieldPasteMegabyte(benchmark::State& state) {
  using namespace zorva::literals;
  ui::testing::offscreen_app();
  const bool multiline = state.range(0) != 0;
  async::QtLoop loop{async::QtLoop::Time::fake};
  ui::Canvas canvas;
  canvas.resize(640, 480);
  canvas.show();
  canvas.set_root(ui::align(
      ui::Alignment::top_left(),
      ui::constrained_box({400, 400, 0, ui::kInfinity}, ui::text_field(Value::map({{"multiline"_kw, multiline}})))));
  loop.advance(ui::Surface::kFrameInterval);
  QWidget* field =
      multiline ? static_cast<QWidget*>(canvas.findChild<QPlainTextEdit*>()) : canvas.findChild<QLineEdit*>();
  QApplication::clipboard()->setText(megabyte());
  for (auto _ : state) {
    paste_into(field);
    QCoreApplication::processEvents();
    loop.advance(ui::Surface::kFrameInterval);
    canvas.repaint();
  }
}
BENCHMARK(BM_ToolkitFieldPasteMegabyte)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_QtFieldPasteMegabyte(benchmark::State& state) {
  ui::testing::offscreen_app();
  std::unique_ptr<QWidget> field;
  if (state.range(0) != 0)
    field = std::make_unique<QPlainTextEdit>();
  else
    field = std::make_unique<QLineEdit>();
  field->setFont(ui::Theme().text.body.font());  // the fields' font: shaping costs differ by font
  field->resize(400, 200);
  field->show();
  QApplication::clipboard()->setText(megabyte());
  for (auto _ : state) {
    paste_into(field.get());
    QCoreApplication::processEvents();
    field->repaint();
  }
}
BENCHMARK(BM_QtFieldPasteMegabyte)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
