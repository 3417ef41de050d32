/*
 * Draws a fading stretch of an outline as overlapping short strokes, and turns a ticker's elapsed
 * time into the lap fraction that moves it. paint_trace measures the path, cuts the stretch into
 * pieces and strokes them. Under a plain translation the strokes are blended as numbers into one
 * alpha layer, which is coloured and drawn once; under any other transform each piece goes through
 * a pen. LapState supplies the lap fraction and keeps its ticker in step with whether its element
 * is active.
 */
#include "ui/widgets/trace_stroke.h"

#include <QPaintDevice>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace zorva::ui::widgets {

double lap_progress(async::Duration elapsed, int period_ms) {
  if (period_ms <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // The second modulo brings negative times into range: -300 ms in a period of 1000 gives -300,
  // then 700, so 0.7.
  return static_cast<double>(((ms % period_ms) + period_ms) % period_ms) / period_ms;
}

void add_wrapped_piece(const paint::Contour& contour, double a, double b, QPainterPath& out) {
  const double length = contour.length();
  if (!(length > 0)) return;
  const double a1 = std::fmod(a, length);
  const double b1 = std::fmod(b, length);
  // On a length of 100, the piece from 99 to 101 becomes 99 and 1, so it is drawn as [99, 100] and
  // [0, 1]. Equal ends also land here and cover the whole contour, so callers must not pass an
  // empty piece.
  if (a1 >= b1) {
    contour.extract(a1, length, out);
    contour.extract(0, b1, out);
  } else {
    contour.extract(a1, b1, out);
  }
}

std::vector<TracePiece> trace_pieces(const paint::Contour& contour, double progress, double q) {
  std::vector<TracePiece> pieces;
  const double length = contour.length();
  if (!(length > 0) || !std::isfinite(progress) || !(q > 0)) return pieces;
  // Taking the floor away, not the integer part, keeps a negative progress on the outline: -0.25
  // starts at 0.75 of the length.
  const double start = (progress - std::floor(progress)) * length;
  const double span = q * length;
  const double end = start + span;
  pieces.reserve(static_cast<std::size_t>(span / 2) + 1);
  for (double f = 0; f < span; f += 2) {
    const double a = start + f;
    const double b = std::min(a + 2, end);
    // Rounding can leave a last piece of no length. It has to be skipped, because
    // add_wrapped_piece would draw equal ends as a full lap.
    if (b <= a) continue;
    TracePiece piece;
    // A triangle over the span, taken at the piece's start. For a span of 40, f = 0 gives 0.08, f
    // = 10 gives 0.5 × 0.92 + 0.08 = 0.54, f = 20 gives 1 and the last piece, f = 38, gives 0.172.
    piece.opacity = std::clamp(1 - std::abs(2 * f / span - 1), 0.0, 1.0) * 0.92 + 0.08;
    add_wrapped_piece(contour, a, b, piece.path);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

namespace {

// Strokes each piece through the painter: the general way, for transforms that scale or turn.
void stroke_pieces_with_pen(QPainter& painter, const std::vector<TracePiece>& pieces, QColor color, double width) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  for (const TracePiece& piece : pieces) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(piece.opacity));
    pen.setColor(c);
    painter.setPen(pen);
    painter.drawPath(piece.path);
  }
}

// A start point and the vector to the end, with the inverse squared length worked out beforehand
// so that projecting a pixel needs no division. The 0 of a point pins the projection to its start.
struct Segment {
  float ax, ay, abx, aby;
  float inv_len2;  // 0 for a point
};

// The coverage of a round-capped stroke along `segments` (device pixels, relative to a base
// pixel), over the pixels it may touch: x0, y0 the first pixel relative to the base.
struct Mask {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<float> cover;
};

// Takes each pixel's distance to the nearest segment, so segments that overlap within one piece do
// not darken it twice. `segments` must not be empty. `reach` is the distance at which coverage has
// fallen to 0, and pixels that far away or farther keep 0.
Mask make_mask(const std::vector<Segment>& segments, float half, float reach) {
  float minx = segments.front().ax, maxx = minx, miny = segments.front().ay, maxy = miny;
  for (const Segment& s : segments) {
    minx = std::min({minx, s.ax, s.ax + s.abx});
    maxx = std::max({maxx, s.ax, s.ax + s.abx});
    miny = std::min({miny, s.ay, s.ay + s.aby});
    maxy = std::max({maxy, s.ay, s.ay + s.aby});
  }
  Mask m;
  m.x0 = static_cast<int>(std::floor(minx - reach));
  m.y0 = static_cast<int>(std::floor(miny - reach));
  m.w = static_cast<int>(std::ceil(maxx + reach)) - m.x0;
  m.h = static_cast<int>(std::ceil(maxy + reach)) - m.y0;
  m.cover.assign(static_cast<std::size_t>(m.w) * m.h, 0.0f);
  const float reach2 = reach * reach;
  for (int j = 0; j < m.h; ++j) {
    const float cy = static_cast<float>(m.y0 + j) + 0.5f;
    for (int i = 0; i < m.w; ++i) {
      const float cx = static_cast<float>(m.x0 + i) + 0.5f;
      float d2 = reach2;
      for (const Segment& s : segments) {
        const float px = cx - s.ax, py = cy - s.ay;
        float t = (px * s.abx + py * s.aby) * s.inv_len2;
        // Clamping to the segment's ends measures pixels beyond them from the end point, which is
        // what makes the caps round.
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const float dx = px - t * s.abx, dy = py - t * s.aby;
        d2 = std::min(d2, dx * dx + dy * dy);
      }
      if (d2 >= reach2) continue;
      // Coverage falls from 1 to 0 across one pixel centred on the stroke's edge: with half = 1.4
      // it is 1 up to a distance of 0.9, 0.5 at 1.4 and 0 at 1.9.
      m.cover[static_cast<std::size_t>(j) * m.w + i] = std::min(1.0f, half - std::sqrt(d2) + 0.5f);
    }
  }
  return m;
}

}  // namespace

// Hundreds of tiny round-capped strokes cost the raster engine a stroker, a rasteriser set-up and
// a blend each (about 5 µs a piece). All pieces share one colour and differ only in opacity, so
// their source-over stack is that colour at an accumulated alpha: we rasterise the capsules into
// one alpha layer (coverage from the distance to each piece's polyline) and draw it once.
void stroke_pieces(QPainter& painter, const std::vector<TracePiece>& pieces, QColor color, double width) {
  if (pieces.empty() || !(width > 0) || !std::isfinite(width)) return;
  const QTransform wt = painter.worldTransform();
  // The layer below knows an offset and the device's pixel ratio but no scale or rotation, so
  // those transforms take the pen.
  if (wt.type() > QTransform::TxTranslate) {
    stroke_pieces_with_pen(painter, pieces, color, width);
    return;
  }
  const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  const double half = width / 2;
  // One device pixel beyond the stroke's edge leaves room for the half pixel of soft edge.
  const double margin = half + 1 / ratio;

  // Each piece as segments (a wrapped piece has two polylines; a lone point is a segment of no
  // length, which still makes a round dot), with its bounds.
  struct Piece {
    std::vector<Segment> segments;
    QRectF bounds;
    float opacity;
  };
  std::vector<Piece> polylines;
  polylines.reserve(pieces.size());
  QRectF all;
  for (const TracePiece& tp : pieces) {
    const int n = tp.path.elementCount();
    if (n == 0 || !(tp.opacity > 0)) continue;
    Piece p;
    p.opacity = static_cast<float>(std::min(tp.opacity, 1.0));
    for (int i = 0; i < n; ++i) {
      const QPainterPath::Element e = tp.path.elementAt(i);
      const bool alone = e.isMoveTo() && (i + 1 == n || tp.path.elementAt(i + 1).isMoveTo());
      // A move that begins a line adds no segment itself; the next element reads it as its
      // starting point.
      if (e.isMoveTo() && !alone) continue;
      const QPointF to(e.x, e.y);
      const QPointF from = alone ? to : QPointF(tp.path.elementAt(i - 1).x, tp.path.elementAt(i - 1).y);
      const QPointF ab = to - from;
      const double len2 = QPointF::dotProduct(ab, ab);
      p.segments.push_back({static_cast<float>(from.x()), static_cast<float>(from.y()), static_cast<float>(ab.x()),
                            static_cast<float>(ab.y()), len2 > 0 ? static_cast<float>(1 / len2) : 0.0f});
    }
    p.bounds = tp.path.controlPointRect().adjusted(-margin, -margin, margin, margin);
    all |= p.bounds;
    polylines.push_back(std::move(p));
  }
  if (polylines.empty() || !std::isfinite(all.width()) || !std::isfinite(all.height())) return;

  // The layer on whole device pixels: its origin in the painter's coordinates.
  const QPointF shift(wt.dx(), wt.dy());
  const int x0 = static_cast<int>(std::floor((all.left() + shift.x()) * ratio));
  const int y0 = static_cast<int>(std::floor((all.top() + shift.y()) * ratio));
  const int x1 = static_cast<int>(std::ceil((all.right() + shift.x()) * ratio));
  const int y1 = static_cast<int>(std::ceil((all.bottom() + shift.y()) * ratio));
  const int w = x1 - x0, h = y1 - y0;
  // The product is taken in double because two large ints could overflow. The cap also bounds
  // memory: 64 million floats are already 256 MB.
  if (w <= 0 || h <= 0 || static_cast<double>(w) * h > 64e6) return;
  // With ratio 2, a shift of 10.25 and a left bound of 0, x0 is floor(20.5) = 20 and the origin
  // -0.25. The painter's shift brings that back to 10, exactly device pixel 20, so the layer is
  // not resampled.
  const QPointF origin = QPointF(x0 / ratio, y0 / ratio) - shift;
  std::vector<float> alpha(static_cast<std::size_t>(w) * h, 0.0f);

  // Masks by the piece's shape and its place within a device pixel: along a straight edge every
  // piece of a segment has the same shape at the same sub-pixel offset, so most are made once.
  const auto fhalf = static_cast<float>(half * ratio);
  const auto freach = static_cast<float>(half * ratio + 0.5);
  std::map<std::array<std::int32_t, 4>, Mask> masks;
  std::vector<Segment> local;
  for (const Piece& p : polylines) {
    // The whole pixel goes into the base and the fraction stays in `local`, so pieces that differ
    // by whole pixels can share a mask.
    const double bx = std::floor((p.segments.front().ax - origin.x()) * ratio);
    const double by = std::floor((p.segments.front().ay - origin.y()) * ratio);
    local.clear();
    for (const Segment& sg : p.segments)
      local.push_back({static_cast<float>((sg.ax - origin.x()) * ratio - bx),
                       static_cast<float>((sg.ay - origin.y()) * ratio - by), static_cast<float>(sg.abx * ratio),
                       static_cast<float>(sg.aby * ratio), sg.inv_len2 / static_cast<float>(ratio * ratio)});
    const Mask* mask = nullptr;
    Mask once;
    // The key describes one segment, so a piece with a bend or a wrap gets a mask of its own. The
    // width needs no place in the key, since the map lives for one call.
    if (local.size() == 1) {
      const Segment& sg = local.front();
      // Rounded to 1/256 pixel for the start and 1/1024 for the vector, so tiny float differences
      // between equal pieces still find the same mask.
      const std::array<std::int32_t, 4> key{
          static_cast<std::int32_t>(std::lround(sg.ax * 256)), static_cast<std::int32_t>(std::lround(sg.ay * 256)),
          static_cast<std::int32_t>(std::lround(sg.abx * 1024)), static_cast<std::int32_t>(std::lround(sg.aby * 1024))};
      auto it = masks.find(key);
      if (it == masks.end()) it = masks.emplace(key, make_mask(local, fhalf, freach)).first;
      mask = &it->second;
    } else {
      once = make_mask(local, fhalf, freach);
      mask = &once;
    }
    const int left = static_cast<int>(bx) + mask->x0, top = static_cast<int>(by) + mask->y0;
    for (int j = std::max(0, -top); j < mask->h && top + j < h; ++j) {
      float* row = alpha.data() + static_cast<std::size_t>(top + j) * w;
      const float* cover = mask->cover.data() + static_cast<std::size_t>(j) * mask->w;
      for (int i = std::max(0, -left); i < mask->w && left + i < w; ++i) {
        if (cover[i] <= 0) continue;
        const float a = p.opacity * cover[i];
        // Source-over on alpha alone: 0.5 laid over 0.5 gives 0.5 + 0.5 × 0.5 = 0.75. Pieces must
        // be taken in order, and the sum cannot pass 1.
        row[left + i] = a + row[left + i] * (1 - a);
      }
    }
  }

  QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
  const int r = color.red(), g = color.green(), b = color.blue();
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
    const float* src = alpha.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const float a = src[x];
      // Channels are multiplied by the alpha, as the premultiplied format demands. The colour's
      // own alpha is not read; the pieces' opacities stand in its place.
      line[x] = a <= 0 ? 0
                       : qRgba(static_cast<int>(r * a + 0.5f), static_cast<int>(g * a + 0.5f),
                               static_cast<int>(b * a + 0.5f), static_cast<int>(255 * a + 0.5f));
    }
  }
  // Makes one layer pixel cover one device pixel; at ratio 2 the image would otherwise be drawn
  // twice as large.
  layer.setDevicePixelRatio(ratio);
  painter.drawImage(origin, layer);
}

const paint::Contour* first_contour(QPainter& painter, const QPainterPath& path,
                                    std::shared_ptr<const paint::PathMetrics>& keep) {
  const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  keep = paint::measure(path, ratio);
  if (!keep || keep->contours().empty() || !(keep->contours().front().length() > 0)) return nullptr;
  return &keep->contours().front();
}

void paint_trace(QPainter& painter, const QPainterPath& path, double progress, double q, QColor color,
                 double stroke_width) {
  // Must live until the strokes are made: the contour pointer leads into this measurement.
  std::shared_ptr<const paint::PathMetrics> keep;
  const paint::Contour* contour = first_contour(painter, path, keep);
  if (contour == nullptr) return;
  stroke_pieces(painter, trace_pieces(*contour, progress, q), color, stroke_width);
}

void LapState::init() {
  ticker_ = std::make_unique<Ticker>(context(), [this](async::Duration elapsed) {
    if (!mounted() || !active_of(element())) return;
    // The qualifier is needed because the member lap_progress() hides the free function. The
    // period is read on each tick, so a changed one takes effect without restarting the ticker.
    lap_ = widgets::lap_progress(elapsed, period_of(element()));
    rebuild();
  });
  if (active_of(element())) ticker_->start();
}

// Acts on a change of activity alone; an update that leaves it as it was neither restarts the
// ticker nor touches the lap.
void LapState::did_update(const Element& old) {
  const bool was = active_of(old);
  const bool now = active_of(element());
  if (!was && now && !ticker_->is_active()) ticker_->start();
  if (was && !now) {
    if (ticker_->is_active()) ticker_->stop();
    lap_ = 0;
  }
}

}  // namespace zorva::ui::widgets
