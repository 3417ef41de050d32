/*
 * Runs a render tree offscreen under a clock that moves only when a test steps it. The constructor
 * makes the application, then the loop, then the surface; mount sets the root and steps once, and
 * step and settle advance the loop frame by frame. The node lookups share one depth-first walk
 * over the surface's tree, while pixel reads its backing image. The free functions at the end
 * compare colours and images and build a striped backdrop.
 */
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"

namespace zorva::ui::testing {
namespace {

// The test application is never torn down, so Qt's post routines never stop the default picture
// loader: stop it when the tests are over, before static destruction could catch it mid-decode.
struct PictureLoaderShutdown : ::testing::Environment {
  void TearDown() override { paint::image_loader_slot().reset(); }
};
// Registered during static initialization, since GoogleTest needs its environments before
// RUN_ALL_TESTS. GoogleTest owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const picture_loader_shutdown =
    ::testing::AddGlobalTestEnvironment(new PictureLoaderShutdown);

}  // namespace

QApplication& offscreen_app() {
  static QApplication* app = [] {
    // Must be set before the QApplication is constructed, as that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // rather than locals of the lambda.
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The loader is noted before the loop and surface exist, so one created while the harness runs is
// not mistaken for the earlier one.
UiHarness::UiHarness(QSizeF size, double pixel_ratio) : loader_before_(paint::image_loader_slot().get()) {
  offscreen_app();
  loop_ = std::make_unique<async::QtLoop>(async::QtLoop::Time::fake);
  Media m;
  m.size = size;
  m.pixel_ratio = pixel_ratio;
  surface_ = std::make_unique<Surface>(m);
}

UiHarness::~UiHarness() {
  surface_.reset();
  loop_.reset();
  // The test application is never torn down, so a default picture loader made during this harness
  // would outlive it (still posting to this loop) and could be decoding when the process exits:
  // drop it by putting back the loader that was in force before (a test's own one stays).
  paint::image_loader_slot().install(std::move(loader_before_));
}

void UiHarness::mount(Element root) {
  surface_->set_root(std::move(root));
  step();
}

void UiHarness::step(int n) {
  // Advances one interval at a time rather than n at once, so each frame falls due at its own
  // clock time.
  for (int i = 0; i < n; ++i) loop_->advance(Surface::kFrameInterval);
}

// An endless animation keeps scheduling frames, so it ends only at max_frames; a result equal to
// max_frames may therefore mean the tree never settled.
int UiHarness::settle(int max_frames) {
  int n = 0;
  while (surface_->frame_scheduled() && n < max_frames) {
    step();
    ++n;
  }
  return n;
}

namespace {
// Visits a node before its children and accepts null, so searching an empty surface finds nothing.
// It cannot stop early, which is why the single-node searches check that nothing was found yet:
// the first match wins.
void walk(RenderNode* n, const std::function<void(RenderNode*)>& f) {
  if (n == nullptr) return;
  f(n);
  for (std::size_t i = 0; i < n->child_count(); ++i) walk(&n->child(i), f);
}
}  // namespace

std::vector<RenderNode*> UiHarness::find_all(const Value& kind) const {
  std::vector<RenderNode*> out;
  walk(surface_->root_node(), [&](RenderNode* n) {
    if (n->element().kind_name() == kind) out.push_back(n);
  });
  return out;
}

RenderNode* UiHarness::find(const Value& kind, std::size_t nth) const {
  std::vector<RenderNode*> all = find_all(kind);
  return nth < all.size() ? all[nth] : nullptr;
}

RenderNode* UiHarness::find_key(const Value& key) const {
  RenderNode* found = nullptr;
  walk(surface_->root_node(), [&](RenderNode* n) {
    if (found == nullptr && n->element().key() == key) found = n;
  });
  return found;
}

RenderNode* UiHarness::find_in(RenderNode* root, const std::function<bool(const RenderNode&)>& match) {
  RenderNode* found = nullptr;
  walk(root, [&](RenderNode* n) {
    if (found == nullptr && match(*n)) found = n;
  });
  return found;
}

void UiHarness::repaint_whole() {
  surface_->add_damage(QRectF(QPointF(), surface_->media().size));
  surface_->draw_frame();
}

// Null gives an empty rectangle, so the result of a failed find can be passed straight in.
QRectF UiHarness::rect(const RenderNode* node) { return node ? node->window_rect() : QRectF(); }

std::string UiHarness::texts(const RenderNode& root) {
  std::string out;
  if (root.element().kind_name() == "text"_kw && root.element().prop("text"_kw).is_string())
    out = std::string(root.element().prop("text"_kw).as_string());
  for (std::size_t i = 0; i < root.child_count(); ++i) {
    const std::string below = texts(root.child(i));
    // Subtrees without text are skipped, so they add no extra spaces: children giving "a", "" and
    // "b" yield "a b".
    if (!below.empty()) out += (out.empty() ? "" : " ") + below;
  }
  return out;
}

QColor UiHarness::pixel(QPointF p) const {
  const QImage& img = surface_->image();
  const double dpr = img.devicePixelRatio();
  // Logical points are scaled to device pixels and truncated: at ratio 2, (10.5, 4) reads pixel
  // (21, 8).
  return img.pixelColor(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr));
}

bool near(const QColor& a, const QColor& b, int t) {
  return std::abs(a.red() - b.red()) <= t && std::abs(a.green() - b.green()) <= t &&
         std::abs(a.blue() - b.blue()) <= t && std::abs(a.alpha() - b.alpha()) <= t;
}

Element stripes(int count, double height, QColor even, QColor odd) {
  std::vector<Element> bars;
  for (int i = 0; i < count; ++i) bars.push_back(sized_box(20, height, colored_box(i % 2 ? odd : even)));
  return row(std::move(bars));
}

PixelDifference compare_pixels(const QImage& a, const QImage& b) {
  // Counts the larger area as differing: 10x10 against 20x5 gives 100 pixels and a worst channel
  // of 255.
  if (a.size() != b.size()) return {std::max(a.width() * a.height(), b.width() * b.height()), 255};
  // One shared 32-bit format lets the scan lines be read as QRgb. Premultiplying also makes fully
  // transparent pixels equal whatever colour they carried.
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  PixelDifference d;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (p[col] == q[col]) continue;
      ++d.pixels;
      d.worst_channel =
          std::max({d.worst_channel, std::abs(qAlpha(p[col]) - qAlpha(q[col])), std::abs(qRed(p[col]) - qRed(q[col])),
                    std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col]))});
    }
  }
  return d;
}

}  // namespace zorva::ui::testing
