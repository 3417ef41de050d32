/*
 * Lays out, transforms and paints boxes that hold at most one child. The public functions at the
 * end pack their arguments into a property map and pair it with a kind, and the kind's node reads
 * those properties back by the same keyword whenever it lays out or paints. Padding, align and the
 * constrained boxes work through layout; opacity, translate and scale leave layout to the base
 * class and change only painting or the child's transform. The fitted box does both, and its
 * transform relies on the child size saved by its last layout. Where a node has both a real and a
 * dry layout, the two must follow the same size rules.
 */
#include "ui/toolkit/box_layout.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/layer.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

// Shrinks what the child is offered by the insets, then adds them back to the child's size. A
// child 30 wide with 10 left and right asks for 50, which is then constrained to the offer.
class PaddingNode final : public RenderNode {
 protected:
  Insets insets() {
    // Each side is checked on every read, so layout, dry layout and the intrinsic sizes all work
    // from the same corrected insets.
    Insets i = props::insets(element().prop("padding"_kw));
    i.left = checked_extent(i.left, "padding");
    i.top = checked_extent(i.top, "padding");
    i.right = checked_extent(i.right, "padding");
    i.bottom = checked_extent(i.bottom, "padding");
    return i;
  }
  QSizeF perform_layout(const Constraints& c) override {
    const Insets i = insets();
    RenderNode* child = first_child();
    if (child == nullptr) return c.constrain({i.horizontal(), i.vertical()});
    const QSizeF s = child->run_layout(c.deflate(i.horizontal(), i.vertical()));
    place(*child, {i.left, i.top});
    return c.constrain({s.width() + i.horizontal(), s.height() + i.vertical()});
  }
  // Mirrors perform_layout() without placing the child; a change to the size rule belongs in both.
  QSizeF compute_dry_layout(const Constraints& c) override {
    const Insets i = insets();
    RenderNode* child = first_child();
    const QSizeF s = child ? child->dry_layout(c.deflate(i.horizontal(), i.vertical())) : QSizeF(0, 0);
    return c.constrain({s.width() + i.horizontal(), s.height() + i.vertical()});
  }
  double compute_max_intrinsic_width(double h) override {
    const Insets i = insets();
    // The given height includes the padding, so the child is asked about what remains, held at 0
    // when the padding is larger: a height of 10 with 16 of vertical padding asks about 0.
    return RenderNode::compute_max_intrinsic_width(std::max(0.0, h - i.vertical())) + i.horizontal();
  }
  double compute_min_intrinsic_width(double h) override {
    const Insets i = insets();
    return RenderNode::compute_min_intrinsic_width(std::max(0.0, h - i.vertical())) + i.horizontal();
  }
  double compute_max_intrinsic_height(double w) override {
    const Insets i = insets();
    return RenderNode::compute_max_intrinsic_height(std::max(0.0, w - i.horizontal())) + i.vertical();
  }
};

class AlignNode final : public RenderNode {
 protected:
  // Chooses each axis separately: a factor comes first, then the bounded maximum, then the child's
  // own size. For a child 40 wide, a factor of 1.5 gives 60, no factor under a maximum of 200
  // gives 200, and no factor without a bound gives 40. The result is still constrained, so a
  // factor cannot exceed the offer.
  QSizeF outer(const Constraints& c, QSizeF child) const {
    const auto wf = props::optional_number(element().prop("width-factor"_kw));
    const auto hf = props::optional_number(element().prop("height-factor"_kw));
    const double w = wf ? child.width() * *wf : (c.has_bounded_width() ? c.max_w : child.width());
    const double h = hf ? child.height() * *hf : (c.has_bounded_height() ? c.max_h : child.height());
    return c.constrain({w, h});
  }
  QSizeF perform_layout(const Constraints& c) override {
    RenderNode* child = first_child();
    // The minimums are dropped for the child; under a tight offer it would otherwise fill the box
    // and leave nothing to align.
    const QSizeF cs = child ? child->run_layout(c.loosen()) : QSizeF(0, 0);
    const QSizeF s = outer(c, cs);
    if (child) place(*child, props::alignment(element().prop("alignment"_kw)).place(s, cs));
    return s;
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    RenderNode* child = first_child();
    return outer(c, child ? child->dry_layout(c.loosen()) : QSizeF(0, 0));
  }
};

// Serves both sized and constrained boxes: one sets width and height, the other the four limits,
// and entries that are absent restrict nothing.
class ConstrainedNode final : public RenderNode {
 protected:
  // A size entry: absent gives `fallback`; NaN or negative is logged and gives 0; infinity
  // (as large as offered) stays.
  double extent(const Value& v, double fallback) {
    if (!v.is_number()) return fallback;
    const double d = v.as_number();
    if (std::isnan(d) || d < 0) return checked_extent(d, "a box size");
    return d;
  }
  Constraints inner(const Constraints& c) {
    const Value& p = element().props();
    Constraints extra{extent(p.get("min-width"_kw), 0), extent(p.get("max-width"_kw), kInfinity),
                      extent(p.get("min-height"_kw), 0), extent(p.get("max-height"_kw), kInfinity)};
    // An exact width replaces both limits, making the axis tight; the height below does the same.
    if (p.get("width"_kw).is_number()) extra.min_w = extra.max_w = extent(p.get("width"_kw), 0);
    if (p.get("height"_kw).is_number()) extra.min_h = extra.max_h = extent(p.get("height"_kw), 0);
    // When the limits conflict the minimum wins: a minimum of 100 with a maximum of 50 becomes 100
    // to 100.
    extra.max_w = std::max(extra.max_w, extra.min_w);
    extra.max_h = std::max(extra.max_h, extra.min_h);
    // The parent's offer has the last word: a width of 300 under an offer of 0 to 200 becomes 200.
    // This is also what turns an infinite width into the largest one offered.
    return extra.enforce(c);
  }
  QSizeF perform_layout(const Constraints& c) override {
    const Constraints in = inner(c);
    RenderNode* child = first_child();
    if (child == nullptr) return in.smallest();
    const QSizeF s = child->run_layout(in);
    place(*child, QPointF());
    return in.constrain(s);
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    const Constraints in = inner(c);
    RenderNode* child = first_child();
    return child ? in.constrain(child->dry_layout(in)) : in.smallest();
  }
  double compute_max_intrinsic_width(double h) override {
    // No parent offer exists in an intrinsic query, so the box's own limits are applied to empty
    // constraints.
    const Constraints in = inner(Constraints{});
    // A tight width answers without measuring the child. Otherwise the child's answer is clamped:
    // 200 under limits of 50 to 120 gives 120.
    if (in.min_w >= in.max_w) return in.min_w;
    return std::clamp(RenderNode::compute_max_intrinsic_width(h), in.min_w, in.max_w);
  }
  double compute_max_intrinsic_height(double w) override {
    const Constraints in = inner(Constraints{});
    if (in.min_h >= in.max_h) return in.min_h;
    return std::clamp(RenderNode::compute_max_intrinsic_height(w), in.min_h, in.max_h);
  }
};

class OffstageNode final : public RenderNode {
 protected:
  bool is_offstage() const override { return element().flag("offstage"_kw); }
  QSizeF perform_layout(const Constraints& c) override {
    // The child is laid out under the same constraints whether hidden or not; only the size
    // reported to the parent changes.
    const QSizeF s = RenderNode::perform_layout(c);
    return is_offstage() ? c.smallest() : s;
  }
  // The box itself is never a hit, even while shown.
  bool hit_test_self(QPointF) override { return false; }
};

class OpacityNode final : public RenderNode {
 protected:
  void paint(PaintContext& ctx) override {
    const double o = std::clamp(element().number("opacity"_kw, 1), 0.0, 1.0);
    // The two ends avoid the cost of a layer: 0 paints nothing and 1 paints the children straight
    // to the target.
    if (o <= 0) return;
    if (o >= 1) {
      paint_children(ctx);
      return;
    }
    // The subtree fades as one picture: overlapping children do not show through each other.
    // The layer covers all of the subtree in the window, also when only part of it is damaged:
    // the raster engine fills a shape cut by the image's edge a level apart from the same shape
    // whole, so a layer cut at the damage would not match the full repaint.
    QRect area = ctx.painter.worldTransform().mapRect(subtree_extent()).toAlignedRect().adjusted(-1, -1, 1, 1);
    // Cutting at the window bounds the layer's size when the subtree reaches far beyond what can
    // be seen.
    if (surface() != nullptr) area &= QRectF(QPointF(), surface()->media().size).toAlignedRect();
    // Damage only decides whether to paint the layer at all; it does not shrink it.
    if (!area.intersects(ctx.damage.boundingRect())) return;
    // Opacity is applied once, to the finished layer. With two overlapping children at 0.5, the
    // overlap shows the upper one at half strength rather than a mix of both.
    composite_layer(ctx, area, paint_layer(ctx, area, [this](PaintContext& layer) { paint_children(layer); }), o);
  }
};

class TranslateNode final : public RenderNode {
 protected:
  QTransform child_transform(const RenderNode& child) const override {
    // This transform stands for the child's whole position, so the offset given by layout has to
    // be added to the property's.
    const QPointF d = props::point(element().prop("offset"_kw)) + child.offset();
    return QTransform::fromTranslate(d.x(), d.y());
  }
};

class ScaleNode final : public RenderNode {
 protected:
  QTransform child_transform(const RenderNode& child) const override {
    const double s = element().number("scale"_kw, 1);
    // Placing an empty size in the box yields the origin as a point: the centre of a 100 by 100
    // box is (50, 50).
    const QPointF o = props::alignment(element().prop("origin"_kw)).place(size(), QSizeF(0, 0));
    // Qt applies the left factor first: move by the child's offset, bring the origin to zero,
    // scale, then move back. With origin (50, 50) and scale 2, the point (60, 50) goes to (10, 0),
    // (20, 0) and finally (70, 50), while the origin stays put.
    return QTransform::fromTranslate(child.offset().x(), child.offset().y()) *
           QTransform::fromTranslate(-o.x(), -o.y()) * QTransform::fromScale(s, s) *
           QTransform::fromTranslate(o.x(), o.y());
  }
  // A scale of 0 leaves no area to paint, and its transform has no inverse.
  void paint(PaintContext& ctx) override {
    if (element().number("scale"_kw, 1) == 0) return;
    paint_children(ctx);
  }
};

class FittedNode final : public RenderNode {
 protected:
  // Finds the one scale used for both axes. A child of 200 by 100 in a box of 100 by 100 has
  // ratios 0.5 and 1: contain takes 0.5 and cover takes 1. Scale-down works like contain but never
  // enlarges, and an unknown fit is treated as contain.
  double factor(QSizeF box, QSizeF child) const {
    // An empty child would divide by zero.
    if (child.width() <= 0 || child.height() <= 0) return 1;
    const double sx = box.width() / child.width(), sy = box.height() / child.height();
    const Value fit = element().prop("fit"_kw);
    if (fit == "cover"_kw) return std::max(sx, sy);
    if (fit == "scale-down"_kw) return std::min(1.0, std::min(sx, sy));
    return std::min(sx, sy);
  }
  QSizeF perform_layout(const Constraints& c) override {
    RenderNode* child = first_child();
    if (child == nullptr) return c.smallest();
    const QSizeF cs = child->run_layout(Constraints{});
    // The offset stays zero because child_transform() does the positioning and ignores it.
    place(*child, QPointF());
    QSizeF s = c.constrain(cs);
    // Keep the child's aspect where the constraints leave room for it.
    if (!c.is_tight() && cs.width() > 0 && cs.height() > 0) {
      // A child of 200 by 100 under a maximum of 100 by 100 first becomes 100 by 100; the smaller
      // ratio, 0.5, then gives 100 by 50. Constraining again restores any minimum this went below.
      const double k = std::min(s.width() / cs.width(), s.height() / cs.height());
      s = c.constrain({cs.width() * k, cs.height() * k});
    }
    // Kept for child_transform(), which needs the unscaled size after layout is over.
    child_size_ = cs;
    return s;
  }
  QTransform child_transform(const RenderNode& /*child*/) const override {
    const double k = factor(size(), child_size_);
    const QSizeF scaled(child_size_.width() * k, child_size_.height() * k);
    // With cover the scaled child can be larger than the box, and the offset is then negative: 200
    // centred in 100 starts at -50.
    const QPointF at = props::alignment(element().prop("alignment"_kw)).place(size(), scaled);
    // Scaling comes first, so the offset is in the box's own units and is not scaled itself.
    return QTransform::fromScale(k, k) * QTransform::fromTranslate(at.x(), at.y());
  }
  bool clips_children() const override { return true; }
  // Cuts off what cover leaves outside the box, in step with clips_children(). The clip is
  // intersected with the one already set, so an outer clip still holds, and the saved painter
  // state ends it with this call.
  void paint(PaintContext& ctx) override {
    PainterSave save(ctx.painter);
    ctx.painter.setClipRect(QRectF(QPointF(), size()), Qt::IntersectClip);
    paint_children(ctx);
  }

 private:
  QSizeF child_size_;
};

const NodeKind<PaddingNode> kPadding("padding");
const NodeKind<AlignNode> kAlign("align");
const NodeKind<ConstrainedNode> kSizedBox("sized-box");
const NodeKind<ConstrainedNode> kConstrainedBox("constrained-box");
const NodeKind<OffstageNode> kOffstage("offstage");
const NodeKind<OpacityNode> kOpacity("opacity");
const NodeKind<TranslateNode> kTranslate("translate");
const NodeKind<ScaleNode> kScale("scale");
const NodeKind<FittedNode> kFitted("fitted-box");

}  // namespace

Element padding(Insets insets, Element child) {
  return Element(kPadding, Value::map({{"padding"_kw, props::insets(insets)}}), one_child(std::move(child)));
}

Element align(Alignment alignment, Element child, std::optional<double> width_factor,
              std::optional<double> height_factor) {
  return Element(kAlign,
                 Value::map({{"alignment"_kw, props::alignment(alignment)},
                             {"width-factor"_kw, props::optional_number(width_factor)},
                             {"height-factor"_kw, props::optional_number(height_factor)}}),
                 one_child(std::move(child)));
}

Element center(Element child) { return align(Alignment::center(), std::move(child)); }

Element sized_box(std::optional<double> width, std::optional<double> height, Element child) {
  return Element(
      kSizedBox,
      Value::map({{"width"_kw, props::optional_number(width)}, {"height"_kw, props::optional_number(height)}}),
      one_child(std::move(child)));
}

// All four limits are written each time, so an unlimited maximum travels as infinity, which
// extent() lets through.
Element constrained_box(Constraints extra, Element child) {
  return Element(kConstrainedBox,
                 Value::map({{"min-width"_kw, extra.min_w},
                             {"max-width"_kw, extra.max_w},
                             {"min-height"_kw, extra.min_h},
                             {"max-height"_kw, extra.max_h}}),
                 one_child(std::move(child)));
}

Element offstage(bool hidden, Element child) {
  return Element(kOffstage, Value::map({{"offstage"_kw, hidden}}), one_child(std::move(child)));
}

Element opacity(double opacity, Element child) {
  return Element(kOpacity, Value::map({{"opacity"_kw, opacity}}), one_child(std::move(child)));
}

Element translate(QPointF offset, Element child) {
  return Element(kTranslate, Value::map({{"offset"_kw, props::point(offset)}}), one_child(std::move(child)));
}

Element scale(double factor, Element child, Alignment origin) {
  return Element(kScale, Value::map({{"scale"_kw, factor}, {"origin"_kw, props::alignment(origin)}}),
                 one_child(std::move(child)));
}

Element fitted_box(Fit fit, Element child, Alignment alignment) {
  // The enum is stored as a keyword, and factor() must test for the same spellings; a mismatch
  // would silently act as contain.
  const Value f = fit == Fit::cover ? "cover"_kw : fit == Fit::scale_down ? "scale-down"_kw : "contain"_kw;
  return Element(kFitted, Value::map({{"fit"_kw, f}, {"alignment"_kw, props::alignment(alignment)}}),
                 one_child(std::move(child)));
}

}  // namespace zorva::ui
