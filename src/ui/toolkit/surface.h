// A window's render tree with its frames: the root element, the theme and media, the backing
// image, the damaged region, tickers, post-frame callbacks and the global-key registry. The
// canvas (a QWidget) hosts one; tests use one directly, without a window. Loop thread only; needs
// a current async::Loop.
//
// A frame runs, in order: tickers (with the frame time from the loop's clock), builds of the
// marked nodes (shallowest first), layout from the root, painting of the damaged region into the
// backing image, the frame listener, then the post-frame callbacks registered before the frame.
//
// Invariants:
// (1) Frames run only on a kit timer of the loop, 16 ms after the first request since the last
//     frame (or by draw_frame() called directly); no timer runs while nothing is marked, no ticker
//     is active and no callback waits.
// (2) A node marked for a build while the build phase runs is built in the next frame, never in
//     the running build (which is never re-entered).
// (3) A global key names at most one mounted node; an element claiming a key that another element
//     of the same frame already claimed is logged and drawn as nothing.
// (4) The backing image has the media's size times its pixel ratio and carries that ratio.
// (5) The pixels under a childless node that repaints alone in two frames in a row are taken
//     in the pass that paints it the second time, and kept when painting the node over them
//     gives exactly what that pass gave. While they are kept, a repaint of that node in the same
//     rectangle copies them back and paints the node alone (an animated picture over a still
//     screen); any other repaint that reaches the rectangle drops them.
// (6) The painted images kept between frames weigh at most kCachedWindows backing images (at
//     least kMinCacheBytes), besides the newest.
// (7) A frame in which only a scroll view changed, by moving its content a whole number of
//     pixels, moves the pixels of its viewport instead of repainting them, at whole pixel ratios,
//     when nothing but the view's subtree and the canvas shows there (its ancestors draw nothing
//     of their own and cut none of it, no other node reaches it, no glass reads it); the strip
//     that came into view and the scroll bar's are repainted.
#pragma once

#include <QImage>
#include <QRegion>
#include <QTransform>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/async/ui.h"
#include "core/async_loop.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/theme.h"

namespace zorva::ui {

class Ticker;
class ImageCache;

class Surface final : public app::async_ui::FrameScheduler {
 public:
  static constexpr async::Duration kFrameInterval = std::chrono::milliseconds(16);
  // One frame of the session screen draws about 1.3 windows' worth of cached images; a fixed
  // budget of several times that only keeps the pictures of screens and lines left behind.
  static constexpr std::size_t kCachedWindows = 3;
  static constexpr std::size_t kMinCacheBytes = std::size_t{8} << 20;

  explicit Surface(Media media = {});
  ~Surface() override;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Shows `root` from the next frame on (the old tree is updated in place where it matches).
  void set_root(Element root);
  // The node of the root element (nullptr before the first frame or for an empty root).
  RenderNode* root_node() const;

  const Media& media() const { return media_; }
  // Relayouts, rebuilds what read the media, and repaints everything.
  void set_media(Media media);
  const Theme& theme() const { return theme_; }
  void set_theme(Theme theme);

  // --- frames ---------------------------------------------------------------------
  void request_frame();
  bool frame_scheduled() const { return frame_timer_.is_active(); }
  // Runs a frame now. REQUIRES: not inside a frame.
  void draw_frame();
  bool in_frame() const { return in_frame_; }
  bool building() const { return building_; }
  std::uint64_t frames_drawn() const { return frames_drawn_; }
  // The time of the running (or last) frame, from the loop's clock.
  async::TimePoint frame_time() const { return frame_time_; }
  const QImage& image() const { return image_; }
  QRegion last_damage() const { return last_damage_; }
  // Called after each frame's paint with the damaged region (window coordinates).
  void set_frame_listener(std::function<void(const QRegion&)> fn) { frame_listener_ = std::move(fn); }
  // Builds over the life of the surface (the benchmark counts them).
  std::uint64_t builds() const { return builds_; }
  // Frames painted over kept pixels, invariant (5) (tests count them).
  std::uint64_t under_layer_frames() const { return under_layer_frames_; }
  // Frames that moved a scroll view's pixels, invariant (7) (tests count them).
  std::uint64_t shifted_frames() const { return shifted_frames_; }

  // FrameScheduler: runs `fn` once after the next frame's paint. Does not request a frame.
  void add_post_frame_callback(std::function<void()> fn) override;
  // FrameScheduler: a frame soon, even if nothing is marked.
  void schedule_frame() override;

  // Hit-tests a window point: the nodes under it, innermost first.
  std::vector<RenderNode*> hit_test(QPointF window_point) const;

  // --- what nodes call -------------------------------------------------------------------
  // `this_frame`: a node below the one being built, to be built in the running build phase.
  void schedule_build(RenderNode* node, bool this_frame = false);
  void schedule_layout();
  void schedule_paint(RenderNode* node);
  void add_damage(const QRectF& window_rect);
  void forget(RenderNode* node);  // an unmounting node leaves every list
  // paint_node asks before it paints a node: the node whose under pixels this pass takes.
  bool takes_under_layer(const RenderNode* node) const { return capturing_ == node; }
  void take_under_layer(PaintContext& ctx);
  void count_build() { ++builds_; }
  ImageCache& image_cache() { return *cache_; }

  // Global keys: the node under `key`, taken from wherever it is (parked or mounted), or nullptr;
  // claim() also enforces invariant (3): false means the key is already taken this frame.
  bool claim_global(const Value& key, RenderNode* claimant);
  std::unique_ptr<RenderNode> take_global(const Value& key);
  void register_global(const Value& key, RenderNode* node);
  // Leaving the tree frees the key: every parent refused it meanwhile builds again next frame, so
  // its element appears once the key's holder is gone (a cross-fade's outgoing copy, say).
  void unregister_global(const Value& key, RenderNode* node);
  // `parent` could not place `key`'s element because the key was taken.
  void note_refused_global(const Value& key, RenderNode* parent);
  // Keeps an unmounting global-keyed node until the build phase ends, so that its element can
  // reappear elsewhere in the same frame with its state.
  void park(std::unique_ptr<RenderNode> node);
  RenderNode* global_node(const Value& key) const;

  // Tickers (ticker.h) register for their lifetime; active ones tick each frame.
  void add_ticker(Ticker* t);
  void remove_ticker(Ticker* t);
  void stop_tickers_of(RenderNode* owner);
  std::size_t active_tickers() const;

  // Nodes that read the surface's media or theme rebuild when either changes.
  void add_context_dependent(RenderNode* node) { context_dependents_.insert(node); }

 private:
  void run_builds();
  void finish_parked();
  void paint();
  // Paints `region` (window coordinates) over the backing image; returns what glass painted
  // there left stale outside it.
  QRegion paint_region(const QRegion& region, double dpr);
  // Invariant (5): whether the pixels taken paint what this pass painted, and the fast frame.
  bool under_layer_holds(double dpr);
  void paint_under_layer(double dpr);
  // Invariant (7): moves the pixels `view` painted with its content and leaves in damage_ only what
  // came into view and what stays in place. Returns the window area whose pixels changed (empty
  // when the content could not be moved and the view repaints as usual).
  QRect shift_content(RenderNode& view, double dpr);
  // The corner pixels of the clipping nodes `region` reaches (see paint()).
  QRegion clip_corners(const QRegion& region) const;
  // Whether nothing but `view`'s subtree and the canvas showed in `area` when last painted.
  bool only_view_paints(const RenderNode& view, const QRect& area) const;

  Media media_;
  Theme theme_;
  Element pending_root_;
  bool root_changed_ = false;
  std::unique_ptr<RenderNode> root_;  // a root node holding the root element's node
  std::unordered_set<RenderNode*> dirty_;
  std::unordered_set<RenderNode*> dirty_next_;
  std::unordered_set<RenderNode*> paint_dirty_;
  std::unordered_set<RenderNode*> context_dependents_;
  QRegion damage_;
  QRegion last_damage_;
  QImage image_;
  std::unique_ptr<ImageCache> cache_;
  // Like request_frame, no sooner than `due`.
  void request_frame_at(async::TimePoint due);

  async::Timer frame_timer_;
  async::TimePoint frame_due_{};  // when frame_timer_ fires
  async::TimePoint frame_time_{};
  bool in_frame_ = false;
  bool building_ = false;
  bool frame_wanted_after_ = false;
  std::uint64_t frames_drawn_ = 0;
  std::uint64_t builds_ = 0;
  std::vector<std::function<void()>> post_frame_;
  std::function<void(const QRegion&)> frame_listener_;
  std::unordered_map<Value, RenderNode*> globals_;
  struct Claim {
    std::uint64_t frame;
    RenderNode* claimant;  // the parent that placed the key's element
  };
  std::unordered_map<Value, Claim> claimed_;
  // Parents refused a key, each with its presence handle (expired once it leaves).
  std::unordered_map<Value, std::vector<std::pair<std::weak_ptr<const void>, RenderNode*>>> refused_;
  std::vector<std::unique_ptr<RenderNode>> parked_;
  std::vector<Ticker*> tickers_;

  // Invariant (5): what lay under `node` in `area` (window coordinates) before it painted, with
  // the painter's transform and opacity at it.
  struct UnderLayer {
    RenderNode* node = nullptr;
    QRect area;
    QImage pixels;
    QTransform transform;
    double opacity = 1;
    bool valid = false;
  };
  UnderLayer under_;
  RenderNode* capturing_ = nullptr;
  RenderNode* last_lone_ = nullptr;      // the node that alone repainted in the frame before
  RenderNode* under_refused_ = nullptr;  // a node whose pixels did not pass the check
  std::uint64_t under_layer_frames_ = 0;
  std::uint64_t shifted_frames_ = 0;
};

}  // namespace zorva::ui
