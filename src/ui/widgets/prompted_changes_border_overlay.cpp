/*
 * Animates a translucent band along an inset rectangle. A ticker turns elapsed time into a lap
 * fraction and rebuilds the element, and each build gives that fraction and the colour to a new
 * painter. The painter cuts the band into short pieces, each with its own opacity, and strokes
 * them in one colour.
 */
#include "ui/widgets/prompted_changes_border_overlay.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/geometry.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

constexpr double kInset = 30;
constexpr double kBandLength = 700;
constexpr double kBandWidth = 9;
constexpr double kPeak = 0.17;
constexpr int kLapMs = 5000;

QColor color_of(const Element& e) {
  const QColor* c = unbox<QColor>(e.prop("color"_kw));
  return c ? *c : QColor();
}

class BandState final : public State {
 public:
  void init() override {
    ticker_ = std::make_unique<Ticker>(context(), [this](async::Duration elapsed) {
      lap_ = lap_progress(elapsed, kLapMs);
      rebuild();
    });
    ticker_->start();
  }
  // The ticker's callback captures this state, so the ticker must be gone before the state is.
  void dispose() override { ticker_.reset(); }
  Element build() override {
    return gesture_detector(
        Value::map({{"behavior"_kw, "ignore"_kw}}),
        sized_box(kInfinity, kInfinity,
                  custom_paint(std::make_shared<AnimatedBorderPainter>(lap_, color_of(element())))));
  }

 private:
  std::unique_ptr<Ticker> ticker_;
  double lap_ = 0;
};
const StateKind<BandState> kBand("prompted-changes-border-overlay");

// Takes u from 0 to 1 along the band. The ramps meet the plateau at 0.4 and 0.6, so there is no
// step: u = 0.2 and u = 0.8 both give 0.085.
double band_opacity(double u) {
  if (u <= 0.4) return kPeak * (u / 0.4);
  if (u < 0.6) return kPeak;
  return kPeak * ((1 - u) / 0.4);
}

}  // namespace

Element PromptedChangesBorderOverlay::build() const { return Element(kBand, Value::map({{"color"_kw, box(color)}})); }

// A 400 by 300 view gives a loop of 1160 units, longer than the band; a 200 by 200 view gives 560,
// so the band overlaps itself by 140.
QPainterPath band_path(QSizeF size) {
  const double w = size.width(), h = size.height();
  return paint::PathBuilder()
      .move_to({kInset, kInset})
      .line_to({w - kInset, kInset})
      .line_to({w - kInset, h - kInset})
      .line_to({kInset, h - kInset})
      .close()
      .path();
}

std::vector<TracePiece> band_pieces(const paint::Contour& contour, double progress) {
  std::vector<TracePiece> pieces;
  const double length = contour.length();
  if (!(length > 0) || !std::isfinite(progress)) return pieces;
  // Subtracting the floor also brings negative progress into range: -0.25 becomes 0.75, which on a
  // length of 2000 starts the band at 1500.
  const double start = (progress - std::floor(progress)) * length;
  pieces.reserve(static_cast<std::size_t>(kBandLength));
  for (int f = 0; f < kBandLength; ++f) {
    // The band length is a double, so this division keeps its fraction: f = 70 gives 0.1 and an
    // opacity of 0.0425.
    const double opacity = band_opacity(f / kBandLength);
    if (opacity <= 0) continue;
    const double a = start + f;
    const double b = std::min(a + 1, start + kBandLength);
    TracePiece piece;
    piece.opacity = opacity;
    add_wrapped_piece(contour, a, b, piece.path);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

void AnimatedBorderPainter::paint(QPainter& painter, QSizeF size) const {
  std::shared_ptr<const paint::PathMetrics> keep;
  // The metrics held by keep must stay in scope for as long as the contour pointer is used.
  const paint::Contour* contour = first_contour(painter, band_path(size), keep);
  if (contour == nullptr) return;
  stroke_pieces(painter, band_pieces(*contour, progress), color, kBandWidth);
}

bool AnimatedBorderPainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const AnimatedBorderPainter&>(old);
  return o.progress != progress || o.color != color;
}

}  // namespace zorva::ui::widgets
