// Every frame shows what a full repaint of the same tree shows. Random trees of boxes, labels,
// animated pictures (drawn directly or from cached images), cards, glass, groups faded as one
// picture and scroll views go through random changes (a picture's next frame, a label or colour,
// a move, an overlay coming or going, a group's opacity, a scroll); after
// each frame the window is compared byte for byte with the same tree drawn from scratch on a
// surface of its own. The sequences come from gtest's --gtest_random_seed (a fixed one by default), so a
// failure names the seed that replays it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"

namespace zorva::ui {
namespace surface_frames_test {

// An animated picture: a translucent disc with a wedge that turns with the frame number. Drawn
// directly, or (keyed) once into a cached image and copied.
class PicturePainter final : public CustomPainter {
 public:
  PicturePainter(int phase, QColor tint, bool keyed) : phase_(phase), tint_(tint), keyed_(keyed) {}
  void paint(QPainter& p, QSizeF size) const override {
    const QRectF r = QRectF(QPointF(), size).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(tint_);
    p.drawEllipse(r);
    p.setBrush(QColor(255, 255, 255, 190));
    p.drawPie(r, (phase_ * 40) * 16, 70 * 16);
    p.setPen(QPen(QColor(20, 20, 20, 140), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(r.adjusted(3, 3, -3, -3), (phase_ * 25) * 16, 120 * 16);
  }
  bool should_repaint(const CustomPainter& old) const override {
    const auto& o = static_cast<const PicturePainter&>(old);
    return o.phase_ != phase_ || o.tint_ != tint_ || o.keyed_ != keyed_;
  }
  std::optional<PictureKey> picture_key() const override {
    if (!keyed_) return std::nullopt;
    return PictureKey{CacheKeyBuilder(0x5eedf4a3e5ull).add(double(phase_)).add(tint_).value(), 1};
  }

 private:
  int phase_;
  QColor tint_;
  bool keyed_;
};

// Frosted glass: what lies under the rounded box, blurred, under a thin tint.
class GlassPainter final : public CustomPainter {
 public:
  explicit GlassPainter(QColor tint) : tint_(tint) {}
  void paint(QPainter& p, QSizeF size) const override {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(), size), 10, 10);
    paint::backdrop_blur(p, path, 4);
    p.fillPath(path, tint_);
  }
  bool should_repaint(const CustomPainter& old) const override {
    return static_cast<const GlassPainter&>(old).tint_ != tint_;
  }

 private:
  QColor tint_;
};

// --- the model ----------------------------------------------------------------------------------

enum class Kind { box, label, picture, card, glass, faded, scroller };

struct Item {
  int id = 0;
  Kind kind = Kind::box;
  QRectF rect;  // in its parent
  QColor color;
  std::string text;
  int phase = 0;
  bool keyed = false;
  double opacity = 1;              // faded
  double offset = 0;               // scroller: how far its content is scrolled
  double content = 0;              // scroller: its content's height
  ScrollControllerPtr controller;  // scroller: the one of the incremental tree
  std::vector<Item> children;      // card, glass, faded and scroller
};

struct Model {
  std::vector<Item> items;  // bottom first; overlays are items added later, on top
  int next_id = 1;
  bool stripes = true;  // a striped backdrop, else the bare canvas
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, std::max(lo, hi))(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  double coord(int lo, int hi) { return uniform(lo, hi) + (chance(0.3) ? 0.5 : 0.0); }
  QColor color(int alpha = 255) { return QColor(uniform(0, 255), uniform(0, 255), uniform(0, 255), alpha); }
  std::string word() {
    static const char* const words[] = {"Sign out", "Confirm", "Mood",         "Location", "Scene",
                                        "Listen",   "Tavern",  "Storm at sea", "Ok",       "Settings"};
    return words[uniform(0, 9)];
  }

  Item leaf(Model& m, QSizeF within) {
    Item it;
    it.id = m.next_id++;
    const int pick = uniform(0, 5);
    it.kind = pick <= 1 ? Kind::picture : pick <= 3 ? Kind::label : Kind::box;
    const double w = coord(12, std::max(14, int(within.width() * 0.6)));
    const double h = it.kind == Kind::label ? coord(16, 30) : coord(10, std::max(12, int(within.height() * 0.6)));
    it.rect = QRectF(coord(0, int(within.width() - w)), coord(0, int(within.height() - h)), w, h);
    it.color = color(chance(0.3) ? uniform(90, 220) : 255);
    it.text = word();
    it.phase = uniform(0, 8);
    it.keyed = chance(0.4);
    return it;
  }

  Item item(Model& m, QSizeF window, int depth) {
    const int pick = uniform(0, 11);
    if (depth > 0 || pick < 6) return leaf(m, window);
    Item it;
    it.id = m.next_id++;
    it.kind = pick < 9 ? Kind::card : pick < 10 ? Kind::glass : pick < 11 ? Kind::faded : Kind::scroller;
    const double w = coord(50, int(window.width() * 0.7)), h = coord(40, int(window.height() * 0.7));
    it.rect = QRectF(coord(0, int(window.width() - w)), coord(0, int(window.height() - h)), w, h);
    it.color = color(it.kind == Kind::glass ? 70 : 255);
    it.opacity = fade();
    QSizeF inner(w - 12, h - 12);
    if (it.kind == Kind::scroller) {
      it.content = std::round(h * (1.5 + uniform(0, 10) / 10.0));
      it.offset = scroll_offset(it);
      it.controller = make_scroll_controller();
      it.controller->jump_to(it.offset);
      inner = QSizeF(w, it.content);
    }
    const int n = uniform(1, it.kind == Kind::scroller ? 5 : 3);
    for (int i = 0; i < n; ++i) it.children.push_back(leaf(m, inner));
    return it;
  }
  double fade() { return uniform(1, 9) / 10.0; }
  double scroll_offset(const Item& it) { return coord(0, int(it.content - it.rect.height())); }

 private:
  std::mt19937 rng_;
};

// The incremental tree's scroll views keep their controllers; a tree drawn from scratch gets
// controllers of its own, set to the same offsets.
enum class Tree { incremental, scratch };

Element build(const Item& it, Tree tree);

Element build_children_stack(const std::vector<Item>& children, Tree tree) {
  std::vector<Element> placed;
  for (const Item& c : children)
    placed.push_back(positioned(Edges{c.rect.x(), c.rect.y(), {}, {}, c.rect.width(), c.rect.height()}, build(c, tree))
                         .with_key(Value(static_cast<std::int64_t>(c.id))));
  return stack(std::move(placed));
}

Element build(const Item& it, Tree tree) {
  switch (it.kind) {
    case Kind::box:
      return colored_box(it.color);
    case Kind::label:
      return text(it.text,
                  Value::map({{"style"_kw,
                               Value::map({{"color"_kw, static_cast<std::int64_t>(it.color.rgba())}, {"size"_kw, 13}})},
                              {"max-lines"_kw, 1}}));
    case Kind::picture:
      return custom_paint(std::make_shared<PicturePainter>(it.phase, it.color, it.keyed), {}, it.rect.size());
    case Kind::card: {
      Decoration d;
      d.fill = it.color;
      d.radii = {8, 8, 8, 8};
      d.borders.fill(BorderSide{1, QColor(255, 255, 255, 120)});
      d.shadows = {Shadow{QColor(0, 0, 0, 90), QPointF(0, 2), 6, 0}};
      return decorated_box(d, padding(Insets::all(6), build_children_stack(it.children, tree)));
    }
    case Kind::glass:
      return stack({positioned_fill(custom_paint(std::make_shared<GlassPainter>(it.color))),
                    positioned_fill(padding(Insets::all(6), build_children_stack(it.children, tree)))});
    case Kind::faded:
      return opacity(it.opacity, padding(Insets::all(6), build_children_stack(it.children, tree)));
    case Kind::scroller: {
      ScrollControllerPtr controller = it.controller;
      if (tree == Tree::scratch) {
        controller = make_scroll_controller();
        controller->jump_to(it.offset);
      }
      return scroll_view(Value::map({{"controller"_kw, box(controller)}}),
                         sized_box(std::nullopt, it.content,
                                   stack({positioned_fill(colored_box(it.color)),
                                          positioned_fill(build_children_stack(it.children, tree))})));
    }
  }
  return Element();
}

Element build_root(const Model& m, Tree tree) {
  std::vector<Element> layers;
  if (m.stripes)
    layers.push_back(positioned_fill(testing::stripes(16, 400, QColor(200, 120, 40), QColor(30, 90, 160))));
  layers.push_back(build_children_stack(m.items, tree));
  return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));
}

// --- changes ------------------------------------------------------------------------------------

void collect(std::vector<Item>& items, std::vector<Item*>& out) {
  for (Item& it : items) {
    out.push_back(&it);
    collect(it.children, out);
  }
}

std::vector<Item*> all_items(Model& m, std::optional<Kind> kind = std::nullopt) {
  std::vector<Item*> all, out;
  collect(m.items, all);
  for (Item* it : all)
    if (!kind || it->kind == *kind) out.push_back(it);
  return out;
}

// One run of changes on one tree. Animations take turns in bursts of a few frames, as a listening
// orb's frames and a button's countdown do, so that a picture repaints alone frame after frame,
// then another does.
class Sequence {
 public:
  Sequence(std::uint32_t seed, QSizeF window) : gen_(seed), window_(window) {
    // On the bare canvas a scroll view that nothing overlaps moves its pixels when it scrolls.
    model_.stripes = seed % 2 == 0;
    const int n = gen_.uniform(3, 7);
    for (int i = 0; i < n; ++i) model_.items.push_back(gen_.item(model_, window_, 0));
  }

  const Model& model() const { return model_; }
  const std::vector<std::string>& log() const { return log_; }

  void change() {
    const int op = gen_.uniform(0, 109);
    if (op >= 100) return op < 105 ? fade() : scroll();
    if (op < 55 && next_frame()) return;
    if (op < 63) return relabel();
    if (op < 72) return recolor();
    if (op < 82) return move();
    if (op < 89) {
      model_.items.push_back(gen_.item(model_, window_, gen_.chance(0.7) ? 1 : 0));
      return note("overlay added", model_.items.back().id);
    }
    if (op < 94 && model_.items.size() > 1) {
      const std::size_t i = pick_index(model_.items.size());
      note("item removed", model_.items[i].id);
      model_.items.erase(model_.items.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    note("nothing", 0);
  }

 private:
  void note(const std::string& what, int id) { log_.push_back(what + (id ? " #" + std::to_string(id) : "")); }
  std::size_t pick_index(std::size_t size) { return static_cast<std::size_t>(gen_.uniform(0, int(size) - 1)); }
  Item* pick(std::optional<Kind> kind = std::nullopt) {
    std::vector<Item*> all = all_items(model_, kind);
    return all.empty() ? nullptr : all[pick_index(all.size())];
  }

  bool next_frame() {
    if (burst_ <= 0) {
      Item* p = pick(Kind::picture);
      if (p == nullptr) return false;
      animating_ = p->id;
      burst_ = gen_.uniform(2, 6);
    }
    --burst_;
    for (Item* it : all_items(model_, Kind::picture)) {
      if (it->id != animating_) continue;
      ++it->phase;
      note("next frame of picture", it->id);
      return true;
    }
    burst_ = 0;  // the picture left
    return false;
  }

  void fade() {
    Item* f = pick(Kind::faded);
    if (f == nullptr) return recolor();
    f->opacity = gen_.fade();
    note("opacity " + std::to_string(f->opacity), f->id);
  }

  // The incremental tree's view moves at once, as a wheel or drag moves it; the model keeps the
  // offset for the tree drawn from scratch.
  void scroll() {
    Item* s = pick(Kind::scroller);
    if (s == nullptr) return move();
    if (gen_.chance(0.6))
      s->offset = std::clamp(s->offset + gen_.uniform(-12, 12) * 4, 0.0, s->content - s->rect.height());
    else
      s->offset = gen_.scroll_offset(*s);
    s->controller->jump_to(s->offset);
    note("scrolled to " + std::to_string(s->offset), s->id);
  }

  void relabel() {
    Item* l = pick(Kind::label);
    if (l == nullptr) return recolor();
    l->text = gen_.word();
    note("label '" + l->text + "'", l->id);
  }

  void recolor() {
    Item* it = pick();
    it->color = gen_.color(it->kind == Kind::glass ? 70 : 255);
    note("state colour", it->id);
  }

  void move() {
    Item* it = pick();
    if (gen_.chance(0.5))
      it->rect.translate(gen_.uniform(-3, 3), gen_.uniform(-3, 3));
    else
      it->rect.moveTopLeft(
          QPointF(gen_.coord(0, int(window_.width()) - 20), gen_.coord(0, int(window_.height()) - 20)));
    note("moved", it->id);
  }

  Generator gen_;
  QSizeF window_;
  Model model_;
  int animating_ = 0;
  int burst_ = 0;
  std::vector<std::string> log_;
};

// The first sequence's seed: gtest's --gtest_random_seed when given, else a fixed one.
std::uint32_t base_seed() {
  const int flag = GTEST_FLAG_GET(random_seed);
  return flag != 0 ? static_cast<std::uint32_t>(flag) : 1u;
}

std::string tail(const std::vector<std::string>& log, std::size_t n) {
  std::ostringstream out;
  for (std::size_t i = log.size() > n ? log.size() - n : 0; i < log.size(); ++i) out << "\n  " << i << ": " << log[i];
  return out.str();
}

// Every fourth sequence runs at a pixel ratio of 2, so that a seed alone replays a run.
double pixel_ratio_of(std::uint32_t seed) { return seed % 4 == 3 ? 2 : 1; }

TEST(Frames, EveryFrameShowsWhatTheSameTreeDrawnFromScratchShows) {
  const QSizeF window(240, 180);
  constexpr std::uint32_t kSequences = 40;
  constexpr int kSteps = 60;
  std::uint64_t kept_frames = 0;
  const std::uint32_t first = base_seed();
  for (std::uint32_t seed = first; seed < first + kSequences; ++seed) {
    const double ratio = pixel_ratio_of(seed);
    testing::UiHarness h(window, ratio);
    Sequence seq(seed, window);
    h.mount(build_root(seq.model(), Tree::incremental));
    const std::uint64_t kept_before = h.surface().under_layer_frames();
    for (int step = 0; step < kSteps; ++step) {
      seq.change();
      h.surface().set_root(build_root(seq.model(), Tree::incremental));
      h.step();

      Surface scratch(h.surface().media());
      scratch.set_root(build_root(seq.model(), Tree::scratch));
      scratch.draw_frame();
      const auto diff = testing::compare_pixels(h.surface().image(), scratch.image());
      ASSERT_EQ(diff.pixels, 0) << "seed " << seed << " (replay: --gtest_random_seed=" << seed << "), pixel ratio "
                                << ratio << ", step " << step << ": " << diff.pixels << " pixels differ, worst channel "
                                << diff.worst_channel << "; last changes:" << tail(seq.log(), 12);
    }
    kept_frames += h.surface().under_layer_frames() - kept_before;
  }
  // The sequences reach the frames painted over kept pixels, not only whole repaints.
  EXPECT_GT(kept_frames, 20u);
}

// A view scrolled alone moves the pixels it painted and repaints only what came into view: wheel
// steps and drags over text, boxes at half pixels and a translucent group, each frame against
// the same tree drawn from scratch; a box laid over the view makes it repaint whole instead.
TEST(Frames, AScrollViewMovedAloneShowsWhatTheSameTreeDrawnFromScratchShows) {
  const QSizeF window(240, 180);
  const auto content = [](ScrollControllerPtr c, bool covered) {
    std::vector<Element> rows;
    for (int i = 0; i < 24; ++i) {
      rows.push_back(sized_box(std::nullopt, 23.5,
                               text("Row " + std::to_string(i) + " of the long list",
                                    Value::map({{"style"_kw, Value::map({{"size"_kw, 13}})}}))));
      if (i % 5 == 2)
        rows.push_back(
            padding(Insets::all(3.5), opacity(0.6, sized_box(std::nullopt, 17, colored_box(QColor(180, 60, 90))))));
    }
    std::vector<Element> layers{positioned(Edges{20.5, 10, {}, {}, 180, 150},
                                           scroll_view(Value::map({{"controller"_kw, box(c)}}), column(rows)))};
    if (covered) layers.push_back(positioned(Edges{150, 60, {}, {}, 40, 30}, colored_box(QColor(30, 200, 90, 160))));
    return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));
  };
  for (const double ratio : {1.0, 2.0}) {
    for (const bool covered : {false, true}) {
      SCOPED_TRACE(std::string(covered ? "covered" : "alone") + " at pixel ratio " + std::to_string(ratio));
      testing::UiHarness h(window, ratio);
      auto c = make_scroll_controller();
      h.mount(content(c, covered));
      h.step();
      const std::uint64_t shifted = h.surface().shifted_frames();
      for (const double to : {48.0, 96.0, 60.0, 61.5, 13.5, 13.0, 250.0, 0.0}) {
        c->jump_to(to);
        h.step();
        Surface scratch(h.surface().media());
        auto fresh = make_scroll_controller();
        fresh->jump_to(to);
        scratch.set_root(content(fresh, covered));
        scratch.draw_frame();
        const auto diff = testing::compare_pixels(h.surface().image(), scratch.image());
        ASSERT_EQ(diff.pixels, 0) << "scrolled to " << to << ": worst channel " << diff.worst_channel;
      }
      // Whole steps move pixels (the half ones and those past the content repaint).
      if (covered)
        EXPECT_EQ(h.surface().shifted_frames(), shifted);
      else
        EXPECT_GE(h.surface().shifted_frames() - shifted, 4u);
    }
  }
}

}  // namespace surface_frames_test
}  // namespace zorva::ui
