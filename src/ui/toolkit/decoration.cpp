/*
 * Turns option maps into box looks and paints them. An element carries its look as a value map,
 * which its node parses back into a Decoration on mount and on update, then uses for painting,
 * extent and hit tests. Painting splits in two: a plain fill goes straight to the window's
 * painter, cut to the damage, and other looks are drawn into an image held in the context's cache
 * under a key of look, size and pixel ratio. Shadows are blurred in layers of their own while that
 * image is made. Whatever changes the drawn pixels must therefore also change the key.
 */
#include "ui/toolkit/decoration.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui {

using namespace literals;

namespace {

BorderSide side_from(const Value& v) {
  if (!v.is_map()) return {};
  return {std::max(0.0, props::number(v.get("width"_kw), 1)), color_from(v.get("color"_kw), Qt::black)};
}

Value side_value(const BorderSide& s) {
  return Value::map({{"width"_kw, s.width}, {"color"_kw, color_value(s.color)}});
}

// Corner radii cut so that opposite corners never overlap.
std::array<double, 4> fitted_radii(const std::array<double, 4>& r, QSizeF s) {
  // Half the shorter side: in a 100 by 40 box a radius of 999 becomes 20, which makes a pill.
  const double cap = std::min(s.width(), s.height()) / 2;
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = std::clamp(r[static_cast<std::size_t>(i)], 0.0, cap);
  return out;
}

// Walks the outline clockwise from the top edge. Qt measures arc angles counterclockwise from
// three o'clock, so each corner sweeps -90. A zero radius skips its arc, because the line before
// it already ends in the corner itself.
QPainterPath rounded(QRectF b, const std::array<double, 4>& radii) {
  const auto [tl, tr, br, bl] = fitted_radii(radii, b.size());
  QPainterPath p;
  if (tl == 0 && tr == 0 && br == 0 && bl == 0) {
    p.addRect(b);
    return p;
  }
  const double x = b.x(), y = b.y(), w = b.width(), h = b.height();
  p.moveTo(x + tl, y);
  p.lineTo(x + w - tr, y);
  if (tr > 0) p.arcTo(QRectF(x + w - 2 * tr, y, 2 * tr, 2 * tr), 90, -90);
  p.lineTo(x + w, y + h - br);
  if (br > 0) p.arcTo(QRectF(x + w - 2 * br, y + h - 2 * br, 2 * br, 2 * br), 0, -90);
  p.lineTo(x + bl, y + h);
  if (bl > 0) p.arcTo(QRectF(x, y + h - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  p.lineTo(x, y + tl);
  if (tl > 0) p.arcTo(QRectF(x, y, 2 * tl, 2 * tl), 180, -90);
  p.closeSubpath();
  return p;
}

QPainterPath outline_in(const Decoration& d, QRectF b) {
  if (d.circle) {
    // The circle is centred with the shorter side as its diameter; the corner radii play no part.
    const double side = std::min(b.width(), b.height());
    QPainterPath p;
    p.addEllipse(QRectF(b.center().x() - side / 2, b.center().y() - side / 2, side, side));
    return p;
  }
  return rounded(b, d.radii);
}

// Paints from back to front: shadows in list order, then the fill, then the border ring. Shadows
// are not cut out under the box, so a translucent fill lets them show through.
void draw(QPainter& p, const Decoration& d, QSizeF size, double dpr) {
  const QRectF box(QPointF(), size);
  for (const Shadow& s : d.shadows) {
    // Clear margin around the shape for the blur to spread into. shadow_reach() counts the same
    // blur + 2, so change the two together or the cached image will cut the shadow.
    const double pad = s.blur + 2;
    const QRectF shape = box.adjusted(-s.spread, -s.spread, s.spread, s.spread);
    QImage layer(static_cast<int>(std::ceil((shape.width() + 2 * pad) * dpr)),
                 static_cast<int>(std::ceil((shape.height() + 2 * pad) * dpr)), QImage::Format_ARGB32_Premultiplied);
    // The layer is null when it has no area, as when a negative spread shrinks the shape away, or
    // when memory runs out. Only this shadow is dropped.
    if (layer.isNull()) continue;
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
      // This painter must end with its block, before blur_image() rewrites the layer's pixels.
      QPainter lp(&layer);
      lp.setRenderHint(QPainter::Antialiasing);
      Decoration inflated = d;
      // Rounded corners grow with the spread (radius 8 and spread 4 give 12), while square corners
      // stay square.
      for (double& r : inflated.radii) r = r > 0 ? r + s.spread : 0;
      lp.fillPath(outline_in(inflated, QRectF(pad, pad, shape.width(), shape.height())), s.color);
    }
    // The blur is twice the sigma and the layer is in device pixels: a blur of 8 at ratio 2 gives
    // a sigma of 8.
    blur_image(layer, s.blur / 2 * dpr);
    p.drawImage(shape.topLeft() + s.offset - QPointF(pad, pad), layer);
  }
  const QPainterPath outer = outline_in(d, box);
  if (d.fill.alpha() > 0) p.fillPath(outer, d.fill);
  const auto& [l, t, r, b] = d.borders;
  if (l.width <= 0 && t.width <= 0 && r.width <= 0 && b.width <= 0) return;
  Decoration in = d;
  // The widest border is taken off each radius: radius 12 with widths 1, 1, 1 and 4 leaves 8
  // inside. Radii no larger than that border give a square inner corner.
  for (double& rad : in.radii) rad = std::max(0.0, rad - std::max({l.width, t.width, r.width, b.width}));
  const QRectF inner_box = box.adjusted(l.width, t.width, -r.width, -b.width);
  const QPainterPath ring = outer.subtracted(outline_in(in, inner_box));
  // An absent side has the default transparent colour, so a box with a border on one side only
  // usually takes the longer path below.
  if (l.color == t.color && t.color == r.color && r.color == b.color) {
    p.fillPath(ring, l.color);
    return;
  }
  // Sides of different colours: each side's share of the ring, cut along the corner diagonals.
  const QPointF c0 = box.topLeft(), c1 = box.topRight(), c2 = box.bottomRight(), c3 = box.bottomLeft();
  const QPointF i0 = inner_box.topLeft(), i1 = inner_box.topRight(), i2 = inner_box.bottomRight(),
                i3 = inner_box.bottomLeft();
  // In the order of d.borders: left, top, right, bottom. Each quad joins two outer corners to the
  // matching inner ones, so neighbours meet along the corner's diagonal.
  const std::array<std::array<QPointF, 4>, 4> quads{
      {{c0, i0, i3, c3}, {c0, c1, i1, i0}, {c1, c2, i2, i1}, {c3, i3, i2, c2}}};
  for (std::size_t k = 0; k < 4; ++k) {
    if (d.borders[k].width <= 0 || d.borders[k].color.alpha() == 0) continue;
    QPainterPath q;
    q.moveTo(quads[k][0]);
    for (int j = 1; j < 4; ++j) q.lineTo(quads[k][static_cast<std::size_t>(j)]);
    q.closeSubpath();
    p.fillPath(ring.intersected(q), d.borders[k].color);
  }
}

}  // namespace

Decoration Decoration::from(const Value& o) {
  Decoration d;
  if (!o.is_map()) return d;
  d.fill = color_from(o.get("color"_kw), Qt::transparent);
  // The common border is set on all sides first, so that the per-side keys below can override it.
  if (const Value* b = o.find("border"_kw)) d.borders.fill(side_from(*b));
  const std::array<Value, 4> sides{"border-left"_kw, "border-top"_kw, "border-right"_kw, "border-bottom"_kw};
  for (std::size_t i = 0; i < 4; ++i)
    if (const Value* b = o.find(sides[i])) d.borders[i] = side_from(*b);
  const Value r = o.get("radius"_kw);
  // A number rounds all four corners and a vector of exactly four sets them one by one; any other
  // value leaves them square.
  if (r.is_number()) d.radii.fill(std::max(0.0, r.as_number()));
  if (r.is_vector() && r.count() == 4)
    for (std::size_t i = 0; i < 4; ++i)
      d.radii[i] = std::max(0.0, props::number(r.nth(static_cast<std::int64_t>(i)), 0));
  d.circle = o.get("shape"_kw) == "circle"_kw;
  for (const Value& s : o.get("shadows"_kw).items()) {
    Shadow sh;
    sh.color = color_from(s.get("color"_kw), sh.color);
    sh.offset = props::point(s.get("offset"_kw));
    sh.blur = std::max(0.0, props::number(s.get("blur"_kw), 0));
    // Unlike the blur, the spread may be negative, which makes the shadow smaller than the box.
    sh.spread = props::number(s.get("spread"_kw), 0);
    d.shadows.push_back(sh);
  }
  return d;
}

// Writes a map that from() reads back to the same look. Borders are written per side, and sides
// without width are left out, so their colour is not kept.
Value Decoration::to_value() const {
  MapBuilder m;
  m.assoc("color"_kw, color_value(fill));
  const std::array<Value, 4> sides{"border-left"_kw, "border-top"_kw, "border-right"_kw, "border-bottom"_kw};
  for (std::size_t i = 0; i < 4; ++i)
    if (borders[i].width > 0) m.assoc(sides[i], side_value(borders[i]));
  m.assoc("radius"_kw, Value::vector({radii[0], radii[1], radii[2], radii[3]}));
  if (circle) m.assoc("shape"_kw, "circle"_kw);
  VectorBuilder sv;
  for (const Shadow& s : shadows)
    sv.conj(Value::map({{"color"_kw, color_value(s.color)},
                        {"offset"_kw, props::point(s.offset)},
                        {"blur"_kw, s.blur},
                        {"spread"_kw, s.spread}}));
  if (!shadows.empty()) m.assoc("shadows"_kw, std::move(sv).build());
  return std::move(m).build();
}

bool Decoration::is_plain() const {
  return !circle && shadows.empty() && radii == std::array<double, 4>{0, 0, 0, 0} &&
         std::all_of(borders.begin(), borders.end(), [](const BorderSide& b) { return b.width <= 0; });
}

// A shadow with blur 8, no spread and offset (0, 4) reaches 10 left, 6 up, 10 right and 14 down. A
// side the shadow moves away from stops at 0, so the painted area never becomes smaller than the
// box.
std::array<double, 4> Decoration::shadow_reach() const {
  std::array<double, 4> r{0, 0, 0, 0};
  for (const Shadow& s : shadows) {
    const double e = s.blur + s.spread + 2;
    r[0] = std::max(r[0], e - s.offset.x());
    r[1] = std::max(r[1], e - s.offset.y());
    r[2] = std::max(r[2], e + s.offset.x());
    r[3] = std::max(r[3], e + s.offset.y());
  }
  for (double& v : r) v = std::ceil(std::max(0.0, v));
  return r;
}

QPainterPath Decoration::outline(QSizeF size) const { return outline_in(*this, QRectF(QPointF(), size)); }

// Must take in every field that draw() reads. A field left out would let two different looks share
// one cached image.
std::uint64_t Decoration::hash() const {
  CacheKeyBuilder h;
  h.add(fill);
  for (const BorderSide& b : borders) h.add(b.width).add(b.color);
  for (double r : radii) h.add(r);
  h.add_bits(circle ? 1 : 2);
  for (const Shadow& s : shadows) h.add(s.color).add(s.offset.x()).add(s.offset.y()).add(s.blur).add(s.spread);
  return h.value();
}

Decoration Decoration::lerp(const Decoration& to, double t) const {
  auto num = [t](double a, double b) { return a + (b - a) * t; };
  // Only the circle flag is really taken from this choice, switching halfway; the other fields are
  // overwritten below.
  Decoration d = t < 0.5 ? *this : to;
  d.fill = lerp_color(fill, to.fill, t);
  for (std::size_t i = 0; i < 4; ++i) {
    d.borders[i].width = num(borders[i].width, to.borders[i].width);
    d.borders[i].color = lerp_color(borders[i].color, to.borders[i].color, t);
    d.radii[i] = num(radii[i], to.radii[i]);
  }
  const std::size_t n = std::max(shadows.size(), to.shadows.size());
  d.shadows.clear();
  for (std::size_t i = 0; i < n; ++i) {
    Shadow a = i < shadows.size() ? shadows[i] : Shadow{Qt::transparent, {}, 0, 0};
    Shadow b = i < to.shadows.size() ? to.shadows[i] : Shadow{Qt::transparent, {}, 0, 0};
    // A shadow without a partner is paired with a fully transparent copy of itself, so it fades in
    // or out in place. A blur of 8 stays 8 throughout instead of growing from 0.
    if (i >= shadows.size())
      a = Shadow{QColor(b.color.red(), b.color.green(), b.color.blue(), 0), b.offset, b.blur, b.spread};
    if (i >= to.shadows.size())
      b = Shadow{QColor(a.color.red(), a.color.green(), a.color.blue(), 0), a.offset, a.blur, a.spread};
    d.shadows.push_back(Shadow{lerp_color(a.color, b.color, t), a.offset + (b.offset - a.offset) * t,
                               num(a.blur, b.blur), num(a.spread, b.spread)});
  }
  return d;
}

namespace {

// Under a clip of several parts the painter walks every row of a fill through each part, so a
// window-high fill under three small damaged patches costs all its rows. A fill on whole device
// pixels is drawn part by part instead: the parts do not overlap and no edge of the fill is
// smoothed, so the pixels are the same. (A smoothed edge may round differently when drawn in
// pieces, so other fills stay whole.)
// Qt hands a translucent fill of kThreadedRows rows or more to its drawing threads in pieces; for a
// damaged patch (an animation's frame) the hand-offs cost more than the blend. Such a fill on
// whole device pixels is drawn in bands of kBandRows device rows, which Qt blends on this thread;
// the bands meet on whole device rows, so the pixels are the same.
constexpr int kThreadedRows = 96;
// Keep this below kThreadedRows, or the bands themselves would be handed to the threads.
constexpr int kBandRows = 64;

void fill_within_damage(PaintContext& ctx, const QRectF& rect, const QColor& color) {
  const QTransform& at = ctx.painter.worldTransform();
  const double ratio = ctx.pixel_ratio;
  const QRectF window = rect.translated(at.dx(), at.dy());
  // Whether an edge lies on a device pixel: 10.5 does at ratio 2 (21), but not at ratio 1.
  const auto whole = [ratio](double v) { return v * ratio == std::round(v * ratio); };
  const bool banded = color.alpha() < 255;
  // Beyond a translation, dx and dy alone no longer map the rectangle to the window, so such fills
  // are drawn whole as well.
  if ((ctx.damage.rectCount() <= 1 && !banded) || at.type() > QTransform::TxTranslate || !whole(window.left()) ||
      !whole(window.top()) || !whole(window.right()) || !whole(window.bottom())) {
    ctx.painter.fillRect(rect, color);
    return;
  }
  for (const QRect& r : ctx.damage) {
    // Damage is in window coordinates, so it is moved back into the painter's own before the cut.
    const QRectF part = rect & QRectF(r).translated(-at.dx(), -at.dy());
    if (part.isEmpty()) continue;
    if (!banded || part.height() * ratio < kThreadedRows) {
      ctx.painter.fillRect(part, color);
      continue;
    }
    // Inner edges on whole device rows below the part's top; its own edges stay where they are.
    double top = part.top();
    // A part from 10 to 210 at ratio 1 with no offset is drawn as 10 to 74, 74 to 138, 138 to 202
    // and 202 to 210.
    for (double row = std::floor((part.top() + at.dy()) * ratio) + kBandRows; top < part.bottom(); row += kBandRows) {
      const double bottom = std::min(part.bottom(), row / ratio - at.dy());
      ctx.painter.fillRect(QRectF(part.left(), top, part.width(), bottom - top), color);
      top = bottom;
    }
  }
}

}  // namespace

void paint_decoration(PaintContext& ctx, const Decoration& d, QSizeF size) {
  if (size.isEmpty()) return;
  if (d.is_plain()) {
    if (d.fill.alpha() > 0) fill_within_damage(ctx, QRectF(QPointF(), size), d.fill);
    return;
  }
  const auto reach = d.shadow_reach();
  const double dpr = ctx.pixel_ratio;
  // The position is not in the key, so equal boxes in different places share one image. The pixel
  // ratio is, because the image is made in device pixels.
  const std::uint64_t key = CacheKeyBuilder(d.hash()).add(size.width()).add(size.height()).add(dpr).value();
  const QImage& image = ctx.cache.get(key, [&] {
    QImage im(static_cast<int>(std::ceil((size.width() + reach[0] + reach[2]) * dpr)),
              static_cast<int>(std::ceil((size.height() + reach[1] + reach[3]) * dpr)),
              QImage::Format_ARGB32_Premultiplied);
    if (im.isNull()) return im;
    im.setDevicePixelRatio(dpr);
    im.fill(Qt::transparent);
    QPainter p(&im);
    p.setRenderHint(QPainter::Antialiasing);
    // Makes room for the shadows at the left and top; the final drawImage() moves back by the same
    // reach, so the box lands on the origin.
    p.translate(reach[0], reach[1]);
    draw(p, d, size, dpr);
    return im;
  });
  ctx.painter.drawImage(QPointF(-reach[0], -reach[1]), image);
}

void blur_image(QImage& image, double sigma) {
  if (sigma < 0.5 || image.isNull()) return;
  // Averaging needs premultiplied colours: clear pixels then add nothing, and their hidden colour
  // cannot tint the edges.
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Three box passes of this width approximate the Gaussian.
  const int box = std::max(1, static_cast<int>(std::floor(std::sqrt(4 * sigma * sigma + 1))));
  // A sigma of 4 gives a box of 8 and r = 4. The window summed is 2r + 1 = 9 pixels, always odd,
  // so the picture does not shift.
  const int r = box / 2;
  const int w = image.width(), h = image.height();
  std::vector<QRgb> line(static_cast<std::size_t>(std::max(w, h)));
  // Blurs one row or column of n pixels lying stride apart. It reads from a copy in line, since
  // base is overwritten on the way. The running sums drop one pixel and take in one per step, so
  // the cost does not grow with the radius.
  auto pass = [&](QRgb* base, int n, int stride) {
    for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = base[i * stride];
    const int span = 2 * r + 1;
    int sa = 0, sr = 0, sg = 0, sb = 0;
    auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; };
    auto add = [&](QRgb c, int sign) {
      sa += sign * qAlpha(c);
      sr += sign * qRed(c);
      sg += sign * qGreen(c);
      sb += sign * qBlue(c);
    };
    // Pixels beyond the ends count as transparent, so the picture fades out at the image's border.
    for (int i = -r; i <= r; ++i) add(i < 0 || i >= n ? 0u : at(i), 1);
    for (int i = 0; i < n; ++i) {
      base[i * stride] = qRgba(sr / span, sg / span, sb / span, sa / span);
      const int out = i - r, in = i + r + 1;
      add(out < 0 ? 0u : at(out), -1);
      add(in >= n ? 0u : at(in), 1);
    }
  };
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < h; ++y) pass(reinterpret_cast<QRgb*>(image.scanLine(y)), w, 1);
    QRgb* bits0 = reinterpret_cast<QRgb*>(image.bits());
    // The step from one row to the next in pixels, taken from the real line length and not from
    // the width.
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    for (int x = 0; x < w; ++x) pass(bits0 + x, h, stride);
  }
}

// --- the element -------------------------------------------------------------------------------

namespace {

// Keeps the parsed decoration between updates, so that painting and hit tests need not read the
// option map again.
class DecoratedNode final : public RenderNode {
 protected:
  bool paints_self() const override {
    return decoration_.fill.alpha() > 0 || std::any_of(decoration_.borders.begin(), decoration_.borders.end(),
                                                       [](const BorderSide& b) { return b.width > 0; });
  }
  void did_mount() override { decoration_ = Decoration::from(element().prop("decoration"_kw)); }
  void did_update(const Element&) override { decoration_ = Decoration::from(element().prop("decoration"_kw)); }
  // A new look never moves anything.
  void mark_for_change(const Element&) override { mark_needs_paint(); }
  // Grows the box by the same reach that paint_decoration() gives its image, so the shadows lie
  // inside the extent.
  QRectF paint_extent() const override {
    const auto r = decoration_.shadow_reach();
    return QRectF(-r[0], -r[1], size().width() + r[0] + r[2], size().height() + r[1] + r[3]);
  }
  void paint(PaintContext& ctx) override {
    const bool front = element().flag("foreground"_kw);
    if (!front) paint_decoration(ctx, decoration_, size());
    paint_children(ctx);
    if (front) paint_decoration(ctx, decoration_, size());
  }
  // Only a visible fill takes hits, and only within its outline: a press outside a rounded corner,
  // on a shadow or on a box with just a border misses.
  bool hit_test_self(QPointF local) override {
    return decoration_.fill.alpha() > 0 && decoration_.outline(size()).contains(local);
  }

 private:
  Decoration decoration_;
};
const NodeKind<DecoratedNode> kDecorated("decorated-box");

}  // namespace

Element decorated_box(Decoration decoration, Element child, bool foreground) {
  return Element(kDecorated, Value::map({{"decoration"_kw, decoration.to_value()}, {"foreground"_kw, foreground}}),
                 one_child(std::move(child)));
}

Element colored_box(QColor color, Element child) {
  Decoration d;
  // A fill alone keeps the decoration plain, so painting it makes no cached image.
  d.fill = color;
  return decorated_box(d, std::move(child));
}

}  // namespace zorva::ui
