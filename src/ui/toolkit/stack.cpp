/*
 * Lays out children on top of each other (stack) or one after another in runs that break at the
 * available extent (wrap). Both size their children first, derive their own size from the results
 * within the given constraints, and only then place the children. A positioned element has no
 * layout logic of its own: the stack reads the edges and sizes from its properties, and lays it
 * out last because they refer to the finished stack size.
 */
#include "ui/toolkit/stack.h"

#include <algorithm>

#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

using namespace literals;

namespace {

class PositionedNode final : public RenderNode {};
const NodeKind<PositionedNode> kPositioned("positioned");

// Compares the kind's address and looks at the child itself only, so a positioned element wrapped
// in another element counts as an ordinary child.
bool is_positioned(const RenderNode& n) { return &n.element().kind() == &kPositioned; }

class StackNode final : public RenderNode {
 protected:
  // Serves both real and dry layout, so the two follow the same sizing rules.
  QSizeF measure(const Constraints& c, bool dry) {
    const bool expand = element().prop("fit"_kw) == "expand"_kw;
    const bool passthrough = element().prop("fit"_kw) == "passthrough"_kw;
    const Constraints inner = expand ? Constraints::tight(c.biggest()) : passthrough ? c : c.loosen();
    double w = 0, h = 0;
    bool any = false;
    for (auto& child : children_) {
      if (is_positioned(*child)) continue;
      const QSizeF s = dry ? child->dry_layout(inner) : child->run_layout(inner);
      w = std::max(w, s.width());
      h = std::max(h, s.height());
      any = true;
    }
    QSizeF size = expand ? c.biggest() : any ? c.constrain({w, h}) : c.constrain(c.biggest());
    // The biggest size can be infinite. With only positioned children and an unbounded height,
    // both axes fall back to the constrained content size, here {0, 0}.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height())) size = c.constrain({w, h});
    // Positioned children never affect the size, so a dry run can stop before them.
    if (dry) return size;

    const Alignment a = props::alignment(element().prop("alignment"_kw), Alignment::top_left());
    for (auto& child : children_) {
      if (!is_positioned(*child)) {
        place(*child, a.place(size, child->size()));
        continue;
      }
      const Value& p = child->element().props();
      const auto l = props::optional_number(p.get("left"_kw)), t = props::optional_number(p.get("top"_kw));
      const auto r = props::optional_number(p.get("right"_kw)), b = props::optional_number(p.get("bottom"_kw));
      const auto pw = props::optional_number(p.get("width"_kw)), ph = props::optional_number(p.get("height"_kw));
      Constraints cc;
      // Two opposite edges win over a width. In a stack 200 wide, left 10 and right 30 force a
      // width of 160; edges that add up to more than 200 give 0, not a negative width.
      if (l && r)
        cc.min_w = cc.max_w = std::max(0.0, size.width() - *l - *r);
      else if (pw)
        cc.min_w = cc.max_w = *pw;
      if (t && b)
        cc.min_h = cc.max_h = std::max(0.0, size.height() - *t - *b);
      else if (ph)
        cc.min_h = cc.max_h = *ph;
      const QSizeF s = child->run_layout(cc);
      // Left wins over right, and alignment decides when neither is given. In a stack 200 wide, a
      // child 50 wide with right 20 lands at 130.
      const double x = l ? *l : r ? size.width() - *r - s.width() : a.place(size, s).x();
      const double y = t ? *t : b ? size.height() - *b - s.height() : a.place(size, s).y();
      place(*child, {x, y});
    }
    return size;
  }
  QSizeF perform_layout(const Constraints& c) override { return measure(c, false); }
  QSizeF compute_dry_layout(const Constraints& c) override { return measure(c, true); }
  // A missing :clip means clipping, so it must be told apart from an explicit false.
  bool clips() const { return !element().props().contains("clip"_kw) || element().flag("clip"_kw); }
  bool clips_children() const override { return clips(); }
  void paint(PaintContext& ctx) override {
    if (!clips()) {
      RenderNode::paint(ctx);
      return;
    }
    PainterSave save(ctx.painter);
    // Intersecting keeps the clip already set on the painter, such as the region being repainted;
    // replacing it would let children paint outside that.
    ctx.painter.setClipRect(QRectF(QPointF(), size()), Qt::IntersectClip);
    // A clip draws nothing of its own.
    RenderNode::paint(ctx);
  }
};
const NodeKind<StackNode> kStack("stack");

class WrapNode final : public RenderNode {
 protected:
  QSizeF perform_layout(const Constraints& c) override {
    const Value& o = element().props();
    const bool horizontal = o.get("direction"_kw) != "vertical"_kw;
    const double spacing = checked_extent(props::number(o.get("spacing"_kw), 0), "spacing");
    const double run_spacing = checked_extent(props::number(o.get("run-spacing"_kw), 0), "run spacing");
    auto main = [&](QSizeF s) { return horizontal ? s.width() : s.height(); };
    auto cross = [&](QSizeF s) { return horizontal ? s.height() : s.width(); };
    const double limit = horizontal ? c.max_w : c.max_h;
    // A child may take the full run length but is unbounded across it.
    const Constraints child_c =
        horizontal ? Constraints{0, c.max_w, 0, kInfinity} : Constraints{0, kInfinity, 0, c.max_h};

    // A slice of children_ from `first`. `main` includes the spacing between its children, and
    // `cross` is its largest child's extent.
    struct Run {
      std::size_t first = 0, count = 0;
      double main = 0, cross = 0;
    };
    std::vector<Run> runs;
    std::vector<QSizeF> sizes(children_.size());
    for (std::size_t i = 0; i < children_.size(); ++i) {
      sizes[i] = children_[i]->run_layout(child_c);
      const double m = main(sizes[i]);
      // With limit 100 and spacing 10, children of 40, 40 and 30 make a run of 90, and the third
      // (90 + 10 + 30 = 130) starts a new one. A child longer than the limit still gets a run of
      // its own. The tolerance keeps rounding errors from breaking a run that just fits.
      if (runs.empty() || (runs.back().count > 0 && runs.back().main + spacing + m > limit + 1e-9))
        runs.push_back(Run{i, 0, 0, 0});
      Run& r = runs.back();
      r.main += (r.count > 0 ? spacing : 0) + m;
      r.cross = std::max(r.cross, cross(sizes[i]));
      ++r.count;
    }
    double main_extent = 0, cross_extent = 0;
    for (const Run& r : runs) main_extent = std::max(main_extent, r.main);
    for (std::size_t k = 0; k < runs.size(); ++k) cross_extent += runs[k].cross + (k > 0 ? run_spacing : 0);
    const QSizeF size = c.constrain(horizontal ? QSizeF(main_extent, cross_extent) : QSizeF(cross_extent, main_extent));

    const Value align = o.get("alignment"_kw), cross_align = o.get("cross-alignment"_kw);
    double cross_at = 0;
    for (const Run& r : runs) {
      // Measured against the constrained size, which may exceed the longest run or fall short of
      // it; an overlong run has no free space.
      const double free = std::max(0.0, main(size) - r.main);
      double lead = 0, between = spacing;
      // The spaced forms add to the spacing. With 60 free and three children, space-between adds
      // 30 per gap; space-around adds 20 and leads with 10; space-evenly adds 15 and leads with
      // 15.
      if (align == "end"_kw)
        lead = free;
      else if (align == "center"_kw)
        lead = free / 2;
      else if (align == "space-between"_kw)
        between += r.count > 1 ? free / static_cast<double>(r.count - 1) : 0;
      else if (align == "space-around"_kw) {
        between += free / static_cast<double>(r.count);
        lead = free / static_cast<double>(r.count) / 2;
      } else if (align == "space-evenly"_kw) {
        between += free / static_cast<double>(r.count + 1);
        lead = free / static_cast<double>(r.count + 1);
      }
      double at = lead;
      for (std::size_t i = r.first; i < r.first + r.count; ++i) {
        double off = 0;
        // Aligned within the run's own cross extent, not the whole wrap's.
        if (cross_align == "end"_kw)
          off = r.cross - cross(sizes[i]);
        else if (cross_align == "center"_kw)
          off = (r.cross - cross(sizes[i])) / 2;
        place(*children_[i], horizontal ? QPointF(at, cross_at + off) : QPointF(cross_at + off, at));
        at += main(sizes[i]) + between;
      }
      cross_at += r.cross + run_spacing;
    }
    return size;
  }
};
const NodeKind<WrapNode> kWrap("wrap");

}  // namespace

Element stack(std::vector<Element> children, Value options) {
  return Element(kStack, std::move(options), std::move(children));
}

Element positioned(Edges e, Element child) {
  // The keys must match those StackNode::measure() reads.
  return Element(kPositioned,
                 Value::map({{"left"_kw, props::optional_number(e.left)},
                             {"top"_kw, props::optional_number(e.top)},
                             {"right"_kw, props::optional_number(e.right)},
                             {"bottom"_kw, props::optional_number(e.bottom)},
                             {"width"_kw, props::optional_number(e.width)},
                             {"height"_kw, props::optional_number(e.height)}}),
                 one_child(std::move(child)));
}

Element positioned_fill(Element child) { return positioned(Edges{0, 0, 0, 0, {}, {}}, std::move(child)); }

Element wrap(std::vector<Element> children, Value options) {
  return Element(kWrap, std::move(options), std::move(children));
}

}  // namespace zorva::ui
