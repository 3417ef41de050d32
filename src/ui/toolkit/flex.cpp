/*
 * Sizes and places children along one axis, with a single algorithm for rows and columns that
 * main(), cross() and make() translate to width and height. measure() first lays out the
 * inflexible children, then divides what they leave among the flexible ones, and last positions
 * them all. Real and dry layout both run through it, so they follow the same arithmetic. A
 * flexible child is a plain wrapper whose properties the parent reads; it does no sharing itself.
 */
#include "ui/toolkit/flex.h"

#include <algorithm>

#include "ui/toolkit/render_node.h"

namespace zorva::ui {

using namespace literals;

namespace {

class FlexibleNode final : public RenderNode {};
const NodeKind<FlexibleNode> kFlexible("flexible");

class FlexNode final : public RenderNode {
 public:
  explicit FlexNode(bool horizontal) : horizontal_(horizontal) {}

 protected:
  double main(QSizeF s) const { return horizontal_ ? s.width() : s.height(); }
  double cross(QSizeF s) const { return horizontal_ ? s.height() : s.width(); }
  QSizeF make(double m, double c) const { return horizontal_ ? QSizeF(m, c) : QSizeF(c, m); }
  // The arguments are main axis first, while Constraints is width first. For a column, make(0, 50,
  // 20, 20) becomes width 20 to 20 and height 0 to 50.
  Constraints make(double min_m, double max_m, double min_c, double max_c) const {
    return horizontal_ ? Constraints{min_m, max_m, min_c, max_c} : Constraints{min_c, max_c, min_m, max_m};
  }
  // The kind is recognised by address and only on a direct child, so a flexible nested inside
  // another node counts as 0. Factors are truncated and negatives become 0; a child with factor 0
  // is laid out as inflexible.
  static int flex_of(const RenderNode& n) {
    if (&n.element().kind() != &kFlexible) return 0;
    return std::max(0, static_cast<int>(n.element().number("flex"_kw, 1)));
  }

  QSizeF measure(const Constraints& c, bool dry) {
    const Value& o = element().props();
    const Value cross_align = o.get("cross-align"_kw);
    const bool stretch = cross_align == "stretch"_kw;
    const double max_main = horizontal_ ? c.max_w : c.max_h;
    const double max_cross = horizontal_ ? c.max_h : c.max_w;
    const bool bounded = max_main < kInfinity;
    // Stretching needs a finite cross limit, since a tight infinite extent is no size a child
    // could report. Without one, children choose their own cross size.
    const Constraints inflexible =
        stretch && max_cross < kInfinity ? make(0, kInfinity, max_cross, max_cross) : make(0, kInfinity, 0, max_cross);
    auto lay = [&](RenderNode& n, const Constraints& cc) { return dry ? n.dry_layout(cc) : n.run_layout(cc); };

    std::vector<QSizeF> sizes(children_.size());
    double allocated = 0, cross_size = 0;
    int total_flex = 0;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      const int f = flex_of(*children_[i]);
      if (f > 0) {
        total_flex += f;
        continue;
      }
      sizes[i] = lay(*children_[i], inflexible);
      allocated += main(sizes[i]);
      cross_size = std::max(cross_size, cross(sizes[i]));
    }
    if (total_flex > 0 && !bounded && !dry)
      report_fault("unbounded flex", "a flexible child in a row or column with an unbounded main axis");
    // Inflexible children may overrun the limit, as they are measured without one; the flexible
    // ones then share 0 and not a negative length.
    const double free = bounded ? std::max(0.0, max_main - allocated) : 0;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      const int f = flex_of(*children_[i]);
      if (f == 0) continue;
      // With 300 offered and 100 allocated, factors 1 and 3 get 50 and 150. The division is sound
      // because this child's own factor is in total_flex. Room a loose child leaves unused is not
      // handed to the others; it ends up in the alignment space.
      const double share = bounded ? free * f / total_flex : 0;
      const bool tight = children_[i]->element().prop("fit"_kw) != "loose"_kw;
      const Constraints cc = stretch && max_cross < kInfinity ? make(tight ? share : 0, share, max_cross, max_cross)
                                                              : make(tight ? share : 0, share, 0, max_cross);
      sizes[i] = lay(*children_[i], cc);
      allocated += main(sizes[i]);
      cross_size = std::max(cross_size, cross(sizes[i]));
    }
    const bool min_size = o.get("main-size"_kw) == "min"_kw;
    const double main_size = (!min_size && bounded) ? max_main : allocated;
    if (stretch && max_cross < kInfinity) cross_size = max_cross;
    // The constraints can make the box longer than its children even with :min: children of 80
    // under a minimum of 100 leave 20 to align, so the space is taken from this size and not from
    // main_size.
    const QSizeF size = c.constrain(make(main_size, cross_size));
    if (dry) return size;

    // Positions along the main axis.
    const double remaining = std::max(0.0, main(size) - allocated);
    const std::size_t n = children_.size();
    const Value ma = o.get("main-align"_kw);
    // With 60 left and three children, space-between puts 30 between them, space-around 20 between
    // and 10 at the ends, and space-evenly 15 everywhere. A single child under space-between stays
    // at the start.
    double lead = 0, between = 0;
    if (ma == "end"_kw)
      lead = remaining;
    else if (ma == "center"_kw)
      lead = remaining / 2;
    else if (ma == "space-between"_kw)
      between = n > 1 ? remaining / static_cast<double>(n - 1) : 0;
    else if (ma == "space-around"_kw) {
      between = n > 0 ? remaining / static_cast<double>(n) : 0;
      lead = between / 2;
    } else if (ma == "space-evenly"_kw) {
      between = remaining / static_cast<double>(n + 1);
      lead = between;
    }
    double at = lead;
    for (std::size_t i = 0; i < n; ++i) {
      // Centring is the default for nil and for unknown values: a child 20 high in a row 50 high
      // sits at 15.
      double off = (cross(size) - cross(sizes[i])) / 2;
      if (cross_align == "start"_kw || stretch)
        off = 0;
      else if (cross_align == "end"_kw)
        off = cross(size) - cross(sizes[i]);
      place(*children_[i], horizontal_ ? QPointF(at, off) : QPointF(off, at));
      at += main(sizes[i]) + between;
    }
    return size;
  }

  QSizeF perform_layout(const Constraints& c) override { return measure(c, false); }
  QSizeF compute_dry_layout(const Constraints& c) override { return measure(c, true); }

  // Lengths add up only along the main axis; across it the base class answers. Flex factors play
  // no part in the sum.
  double compute_max_intrinsic_width(double h) override {
    if (!horizontal_) return RenderNode::compute_max_intrinsic_width(h);
    double w = 0;
    for (auto& c : children_) w += c->max_intrinsic_width(h);
    return w;
  }
  double compute_min_intrinsic_width(double h) override {
    if (!horizontal_) return RenderNode::compute_min_intrinsic_width(h);
    double w = 0;
    for (auto& c : children_) w += c->min_intrinsic_width(h);
    return w;
  }
  double compute_max_intrinsic_height(double w) override {
    if (horizontal_) return RenderNode::compute_max_intrinsic_height(w);
    double h = 0;
    for (auto& c : children_) h += c->max_intrinsic_height(w);
    return h;
  }

 private:
  bool horizontal_;
};

const FactoryKind kRow("row", [] { return std::unique_ptr<RenderNode>(std::make_unique<FlexNode>(true)); });
const FactoryKind kColumn("column", [] { return std::unique_ptr<RenderNode>(std::make_unique<FlexNode>(false)); });

}  // namespace

Element row(std::vector<Element> children, Value options) {
  return Element(kRow, std::move(options), std::move(children));
}

Element column(std::vector<Element> children, Value options) {
  return Element(kColumn, std::move(options), std::move(children));
}

// An empty child still makes a flexible element, which counts in total_flex and so reduces the
// shares of the others.
Element flexible(Element child, int flex, bool tight) {
  return Element(kFlexible, Value::map({{"flex"_kw, flex}, {"fit"_kw, tight ? "tight"_kw : "loose"_kw}}),
                 one_child(std::move(child)));
}

}  // namespace zorva::ui
