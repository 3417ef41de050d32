// Every frame shows what a full repaint of the same tree shows. Random trees of boxes, labels,
// animated pictures (drawn directly or from cached images), cards and glass go through random
// changes (a picture's next frame, a label or colour, a move, an overlay coming or going); after
// each frame the window is compared byte for byte with the same tree drawn from scratch on a
// surface of its own. The sequences come from gtest's --gtest_random_seed (a fixed one by default), so a
// failure names the seed that replays it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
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

enum class Kind { box, label, picture, card, glass };

struct Item {
  int id = 0;
  Kind kind = Kind::box;
  QRectF rect;  // in its parent
  QColor color;
  std::string text;
  int phase = 0;
  bool keyed = false;
  std::vector<Item> children;  // card and glass
};

struct Model {
  std::vector<Item> items;  // bottom first; overlays are items added later, on top
  int next_id = 1;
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
    const int pick = uniform(0, 9);
    if (depth > 0 || pick < 6) return leaf(m, window);
    Item it;
    it.id = m.next_id++;
    it.kind = pick < 9 ? Kind::card : Kind::glass;
    const double w = coord(50, int(window.width() * 0.7)), h = coord(40, int(window.height() * 0.7));
    it.rect = QRectF(coord(0, int(window.width() - w)), coord(0, int(window.height() - h)), w, h);
    it.color = color(it.kind == Kind::glass ? 70 : 255);
    const int n = uniform(1, 3);
    for (int i = 0; i < n; ++i) it.children.push_back(leaf(m, QSizeF(w - 12, h - 12)));
    return it;
  }

 private:
  std::mt19937 rng_;
};

Element build(const Item& it);

Element build_children_stack(const std::vector<Item>& children) {
  std::vector<Element> placed;
  for (const Item& c : children)
    placed.push_back(positioned(Edges{c.rect.x(), c.rect.y(), {}, {}, c.rect.width(), c.rect.height()}, build(c))
                         .with_key(Value(static_cast<std::int64_t>(c.id))));
  return stack(std::move(placed));
}

Element build(const Item& it) {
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
      return decorated_box(d, padding(Insets::all(6), build_children_stack(it.children)));
    }
    case Kind::glass:
      return stack({positioned_fill(custom_paint(std::make_shared<GlassPainter>(it.color))),
                    positioned_fill(padding(Insets::all(6), build_children_stack(it.children)))});
  }
  return Element();
}

Element build_root(const Model& m) {
  return stack({positioned_fill(testing::stripes(16, 400, QColor(200, 120, 40), QColor(30, 90, 160))),
                build_children_stack(m.items)},
               Value::map({{"fit"_kw, "expand"_kw}}));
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
    const int n = gen_.uniform(3, 7);
    for (int i = 0; i < n; ++i) model_.items.push_back(gen_.item(model_, window_, 0));
  }

  const Model& model() const { return model_; }
  const std::vector<std::string>& log() const { return log_; }

  void change() {
    const int op = gen_.uniform(0, 99);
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
    h.mount(build_root(seq.model()));
    const std::uint64_t kept_before = h.surface().under_layer_frames();
    for (int step = 0; step < kSteps; ++step) {
      seq.change();
      h.surface().set_root(build_root(seq.model()));
      h.step();

      Surface scratch(h.surface().media());
      scratch.set_root(build_root(seq.model()));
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

}  // namespace surface_frames_test
}  // namespace zorva::ui
