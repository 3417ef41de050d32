// A window's render tree mounted offscreen for tests: a Qt loop on a fake clock, a Surface of a
// given size, and ways to step frames, find nodes, read rectangles and sample pixels.
//
//   ui::testing::UiHarness h({400, 300});
//   h.mount(ui::padding(ui::Insets::all(8), child));
//   EXPECT_EQ(h.rect(h.find("text"_kw)), QRectF(8, 8, ...));
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/qtloop/qt_loop.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui::testing {

// The process's QApplication on the offscreen platform (made on first use).
QApplication& offscreen_app();

class UiHarness {
 public:
  explicit UiHarness(QSizeF size = {800, 600}, double pixel_ratio = 1);
  ~UiHarness();

  async::QtLoop& loop() { return *loop_; }
  Surface& surface() { return *surface_; }

  // Shows `root` and draws the frame that builds it.
  void mount(Element root);
  // Advances the fake clock by one frame interval `n` times (drawing the frames that are due).
  void step(int n = 1);
  // Draws a frame now with the whole window damaged (the same state painted again).
  void repaint_whole();
  // Steps until no frame is scheduled (at most `max_frames`). Returns the frames stepped.
  int settle(int max_frames = 600);

  // Nodes by kind keyword or key, in tree order (depth first).
  RenderNode* find(const Value& kind, std::size_t nth = 0) const;
  std::vector<RenderNode*> find_all(const Value& kind) const;
  RenderNode* find_key(const Value& key) const;
  // The first node under `root` (itself included), depth first, that `match` accepts.
  static RenderNode* find_in(RenderNode* root, const std::function<bool(const RenderNode&)>& match);
  // The node's rectangle in window coordinates.
  static QRectF rect(const RenderNode* node);
  // The texts of the text nodes under `root` (itself included), in tree order, joined by spaces.
  static std::string texts(const RenderNode& root);
  // The colour of the backing image at a logical point.
  QColor pixel(QPointF logical) const;

 private:
  // The picture loader in force when the harness was made; put back at its end.
  std::shared_ptr<paint::ImageLoader> loader_before_;
  std::unique_ptr<async::QtLoop> loop_;
  std::unique_ptr<Surface> surface_;
};

// Compares colours channel by channel within `tolerance`.
bool near(const QColor& a, const QColor& b, int tolerance = 2);

// How two pictures of one size differ: pixels not equal, and the largest difference of one
// channel (premultiplied) anywhere. Pictures of different sizes differ everywhere.
struct PixelDifference {
  int pixels = 0;
  int worst_channel = 0;
};
PixelDifference compare_pixels(const QImage& a, const QImage& b);

// A backdrop of `count` upright stripes, each 20 wide and `height` tall, alternating `even` and
// `odd`: something under glass, clips and fills whose every shift shows.
Element stripes(int count, double height, QColor even, QColor odd);

}  // namespace zorva::ui::testing
