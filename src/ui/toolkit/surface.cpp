#include "ui/toolkit/surface.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "core/log.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui {

using namespace literals;

namespace {

// How every pass paints the window; the kept-pixel frames must paint as the passes they stand for.
constexpr QPainter::RenderHints kWindowHints =
    QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform;

// The node above the root element's node: it holds the root element as its only child.
class RootNode final : public RenderNode {};

const ElementKind& root_kind() {
  static const NodeKind<RootNode> kind("root");
  return kind;
}

}  // namespace

Surface::Surface(Media media) : media_(media), cache_(std::make_unique<ImageCache>()) { ensure_fonts(); }

Surface::~Surface() {
  frame_timer_.cancel();
  if (root_) root_->unmount();
  root_.reset();
  for (auto& p : parked_) p->unmount();
  parked_.clear();
  // Another surface's image may take this one's address.
  paint::forget_backdrops(image_);
  for (Ticker* t : std::vector<Ticker*>(tickers_)) t->detach();
}

void Surface::set_root(Element root) {
  pending_root_ = std::move(root);
  root_changed_ = true;
  request_frame();
}

RenderNode* Surface::root_node() const { return root_ && root_->child_count() > 0 ? &root_->child(0) : nullptr; }

void Surface::set_media(Media media) {
  if (media == media_) return;
  media_ = media;
  for (RenderNode* n : context_dependents_) n->mark_needs_build();
  if (root_) root_->mark_needs_layout();
  add_damage(QRectF(QPointF(), media_.size));
  request_frame();
}

void Surface::set_theme(Theme theme) {
  if (theme == theme_) return;
  theme_ = std::move(theme);
  for (RenderNode* n : context_dependents_) n->mark_needs_build();
  add_damage(QRectF(QPointF(), media_.size));
  request_frame();
}

// --- frames -----------------------------------------------------------------------------

void Surface::request_frame() {
  // Inside a frame, what is still marked when it ends asks for the next one (draw_frame).
  if (in_frame_) return;
  const async::TimePoint soon = async::Loop::current().now() + kFrameInterval;
  // A frame put off for an idle ticker comes forward.
  if (frame_timer_.is_active() && frame_due_ <= soon) return;
  frame_due_ = soon;
  frame_timer_ = async::Loop::current().start_timer(kFrameInterval, [this] { draw_frame(); });
}

void Surface::request_frame_at(async::TimePoint due) {
  const async::TimePoint now = async::Loop::current().now();
  if (due <= now + kFrameInterval) {
    request_frame();
    return;
  }
  if (frame_timer_.is_active() && frame_due_ <= due) return;
  frame_due_ = due;
  frame_timer_ = async::Loop::current().start_timer(due - now, [this] { draw_frame(); });
}

void Surface::draw_frame() {
  if (in_frame_) return;
  in_frame_ = true;
  frame_wanted_after_ = false;
  frame_timer_.cancel();
  frame_time_ = async::Loop::current().now();

  for (Ticker* t : std::vector<Ticker*>(tickers_)) {
    if (std::find(tickers_.begin(), tickers_.end(), t) == tickers_.end()) continue;
    try {
      t->tick(frame_time_);
    } catch (...) {
      log::failure("[UI] ticker failed", "frame", std::current_exception());
    }
  }

  building_ = true;
  if (root_changed_) {
    root_changed_ = false;
    Element holder(root_kind(), Value(), {pending_root_});
    if (!root_) {
      root_ = root_kind().create_node();
      root_->mount(*this, nullptr, holder);
    } else {
      root_->update(holder);
    }
  }
  run_builds();
  building_ = false;
  finish_parked();
  dirty_.insert(dirty_next_.begin(), dirty_next_.end());
  dirty_next_.clear();

  if (root_) root_->run_layout(Constraints::tight(media_.size));
  finish_parked();
  paint();
  ++frames_drawn_;
  in_frame_ = false;

  if (frame_listener_) frame_listener_(last_damage_);
  std::vector<std::function<void()>> callbacks = std::exchange(post_frame_, {});
  for (auto& fn : callbacks) {
    try {
      fn();
    } catch (...) {
      log::failure("[UI] post-frame callback failed", "frame", std::current_exception());
    }
  }
  if (frame_wanted_after_ || !dirty_.empty() || !paint_dirty_.empty() || (root_ && root_->needs_layout())) {
    request_frame();
  } else if (active_tickers() > 0) {
    // Tickers that change nothing for a while (a picture's frame that lasts) let the window sleep
    // until the first of them is due.
    async::TimePoint due = async::TimePoint::max();
    for (Ticker* t : tickers_)
      if (t->is_active()) due = std::min(due, t->due());
    request_frame_at(due);
  }
  frame_wanted_after_ = false;
}

void Surface::run_builds() {
  // Shallowest first, one at a time: a build may unmount nodes that are still marked.
  while (!dirty_.empty()) {
    auto it = std::min_element(dirty_.begin(), dirty_.end(),
                               [](RenderNode* a, RenderNode* b) { return a->depth() < b->depth(); });
    RenderNode* n = *it;
    dirty_.erase(it);
    n->rebuild_if_needed();
  }
}

void Surface::finish_parked() {
  std::vector<std::unique_ptr<RenderNode>> parked = std::move(parked_);
  parked_.clear();
  for (auto& n : parked) n->unmount();
}

void Surface::paint() {
  const double dpr = media_.pixel_ratio > 0 && std::isfinite(media_.pixel_ratio) ? media_.pixel_ratio : 1;
  const QSize px(static_cast<int>(std::ceil(media_.size.width() * dpr)),
                 static_cast<int>(std::ceil(media_.size.height() * dpr)));
  const QRectF window(QPointF(), media_.size);
  if (image_.size() != px || image_.devicePixelRatio() != dpr) {
    image_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(dpr);
    cache_->set_budget(std::max(kMinCacheBytes, kCachedWindows * static_cast<std::size_t>(image_.sizeInBytes())));
    damage_ = QRegion(window.toAlignedRect());
    under_ = {};
  }
  // Invariant (5), at whole pixel ratios only, where a window rectangle is whole device pixels.
  const bool whole_ratio = dpr == std::round(dpr);
  const QRect shifted = whole_ratio && damage_.isEmpty() && paint_dirty_.size() == 1
                            ? shift_content(**paint_dirty_.begin(), dpr)
                            : QRect();
  RenderNode* const lone =
      whole_ratio && damage_.isEmpty() && paint_dirty_.size() == 1 ? *paint_dirty_.begin() : nullptr;
  RenderNode* const kept = under_.valid && whole_ratio && paint_dirty_.count(under_.node) != 0 ? under_.node : nullptr;
  QRegion kept_damage;
  for (RenderNode* n : paint_dirty_) {
    QRegion& into = n == kept ? kept_damage : damage_;
    for (const QRectF& r : {n->window_bounds(), n->window_transform().mapRect(n->local_paint_bounds())})
      if (!r.isEmpty()) into += r.toAlignedRect().adjusted(-1, -1, 1, 1);
    n->clear_paint_flag();
  }
  paint_dirty_.clear();
  // The kept pixels serve while the node repaints in their rectangle and nothing else there does.
  const bool fast = kept != nullptr && kept_damage == QRegion(under_.area) && !damage_.intersects(under_.area);
  if (!fast) damage_ += kept_damage;
  damage_ &= window.toAlignedRect();
  last_damage_ = damage_;
  if (!shifted.isEmpty()) last_damage_ += shifted;
  if (fast) {
    last_damage_ += under_.area;
    paint_under_layer(dpr);
  }
  if (damage_.isEmpty() || image_.isNull()) return;
  QRegion region = std::exchange(damage_, QRegion());
  if (region.intersects(under_.area)) under_ = {};
  // Taken for a childless node that repaints alone frame after frame (an animation), not for one
  // that failed the check before: the check paints the node a second time.
  const bool repeats = lone != nullptr && lone == last_lone_;
  last_lone_ = lone;
  if (repeats && !fast && lone != under_refused_ && lone->child_count() == 0 && region.rectCount() == 1) {
    // Nothing of another node's kept pixels may pass for this one's (a check passed for them).
    under_ = {};
    under_.node = lone;
    under_.area = region.boundingRect();
    capturing_ = lone;
  }
  // The raster engine fills a shape cut by the bounding box of the clip a level apart from the
  // same shape cut elsewhere; under a clipping node (a scroll view) a partial repaint would cut
  // at the damage what a full one cuts at the node's edges. With the node's corner pixels
  // repainted too, its clip has the bounding box of the full repaint. (They come out as they
  // were, so the damage shown does not grow.)
  region += clip_corners(region);
  // A change under frosted glass blurs out beyond the region repainted: what it reaches is
  // repainted within the frame (glass over glass may reach further still, hence a few rounds).
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds && !region.isEmpty(); ++round) {
    if (round > 0) {
      last_damage_ += region;
      if (region.intersects(under_.area)) under_ = {};
    }
    region = paint_region(region, dpr) & window.toAlignedRect();
  }
  capturing_ = nullptr;
  if (under_.node != nullptr && !under_.valid) {
    if (!region.isEmpty() || under_.pixels.isNull() || !under_layer_holds(dpr)) {
      under_refused_ = under_.node;
      under_ = {};
    }
  }
  if (!region.isEmpty()) {
    if (region.intersects(under_.area)) under_ = {};
    damage_ += region;
    frame_wanted_after_ = true;  // the frame under way asks for the next one when it ends
  }
}

QRegion Surface::paint_region(const QRegion& region, double dpr) {
  QPainter p(&image_);
  p.setRenderHints(kWindowHints);
  p.setClipRegion(region);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : region) p.fillRect(r, theme_.canvas);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  PaintContext ctx{p, region, dpr, *cache_};
  const paint::BackdropFrame backdrop(image_, region);
  if (root_) root_->paint_node(ctx);
  return backdrop.stale();
}

namespace {

// The window rectangle `area` in device pixels (REQUIRES: a whole pixel ratio).
QRect device_rect(const QRect& area, double dpr) {
  const int s = static_cast<int>(dpr);
  return QRect(area.x() * s, area.y() * s, area.width() * s, area.height() * s);
}

// A painter on `image` (which covers `area` of the window) in window coordinates.
void paint_window_area(QPainter& p, const QRect& area) {
  p.setRenderHints(kWindowHints);
  p.setWindow(area);
  p.setViewport(QRect(QPoint(), area.size()));
  p.setClipRect(area);
}

}  // namespace

QRect Surface::shift_content(RenderNode& view, double dpr) {
  const std::optional<RenderNode::ContentShift> shift = view.content_shift();
  if (!shift) return {};
  const QPointF d = shift->delta;
  if (d.x() != std::round(d.x()) || d.y() != std::round(d.y())) return {};
  const QRect window = QRectF(QPointF(), media_.size).toAlignedRect();
  const QRectF v = shift->view;
  // Pixels cut by the view's edge mix content with what lies around: only whole ones move.
  const QRect inner =
      QRect(QPoint(static_cast<int>(std::ceil(v.left())), static_cast<int>(std::ceil(v.top()))),
            QPoint(static_cast<int>(std::floor(v.right())) - 1, static_cast<int>(std::floor(v.bottom())) - 1)) &
      window;
  const QRect outer = v.toAlignedRect() & window;
  const QPoint step = d.toPoint();
  const QRect moved = inner & inner.translated(step);
  if (moved.isEmpty() || !only_view_paints(view, outer) || paint::backdrop_reads(image_, device_rect(outer, dpr)))
    return {};
  const QRect to = device_rect(moved, dpr);
  const QPoint by = step * static_cast<int>(dpr);
  uchar* bits = image_.bits();
  const qsizetype stride = image_.bytesPerLine();
  constexpr int kBytes = 4;  // Format_ARGB32_Premultiplied
  const auto row = [&](int y) {
    std::memmove(bits + y * stride + to.left() * kBytes, bits + (y - by.y()) * stride + (to.left() - by.x()) * kBytes,
                 static_cast<std::size_t>(to.width()) * kBytes);
  };
  if (by.y() > 0) {
    for (int y = to.bottom(); y >= to.top(); --y) row(y);
  } else {
    for (int y = to.top(); y <= to.bottom(); ++y) row(y);
  }
  if (under_.area.intersects(outer)) under_ = {};
  damage_ = QRegion(outer) - QRegion(moved);
  damage_ += shift->fixed.toAlignedRect().adjusted(-1, -1, 1, 1) & outer;
  view.clear_paint_flag();
  paint_dirty_.clear();
  ++shifted_frames_;
  return outer;
}

QRegion Surface::clip_corners(const QRegion& region) const {
  QRegion out;
  const QRect window = QRectF(QPointF(), media_.size).toAlignedRect();
  const std::function<void(const RenderNode&)> visit = [&](const RenderNode& n) {
    if (!region.intersects(n.window_bounds_.toAlignedRect())) return;
    if (n.clips_children()) {
      const QRect box = n.window_rect().toAlignedRect() & window;
      // A node as large as the window cuts where the window's own edges do.
      if (box != window && region.intersects(box)) {
        // Two pixels each way: the engine rounds a fractional edge either way.
        for (const QPoint corner : {box.topLeft(), QPoint(box.right() - 1, box.top()),
                                    QPoint(box.left(), box.bottom() - 1), QPoint(box.right() - 1, box.bottom() - 1)})
          out += QRect(corner, QSize(2, 2)) & box;
      }
    }
    for (const auto& c : n.children_) visit(*c);
  };
  if (root_ != nullptr) visit(*root_);
  return out;
}

bool Surface::only_view_paints(const RenderNode& view, const QRect& area) const {
  std::vector<const RenderNode*> ancestors;
  for (const RenderNode* n = view.parent_; n != nullptr; n = n->parent_) ancestors.push_back(n);
  const QRectF within(area);
  const std::function<bool(const RenderNode&)> clear = [&](const RenderNode& n) {
    if (&n == &view) return true;
    if (std::find(ancestors.begin(), ancestors.end(), &n) == ancestors.end())
      return !n.window_bounds_.intersects(within);
    // A clip that cuts the view would keep some of its pixels out of the view's content.
    if (!n.paints_only_children_ || (n.clips_children() && !n.window_rect().contains(within))) return false;
    return std::all_of(n.children_.begin(), n.children_.end(), [&](const auto& c) { return clear(*c); });
  };
  return root_ != nullptr && clear(*root_);
}

void Surface::take_under_layer(PaintContext& ctx) {
  capturing_ = nullptr;
  // Under a layer (group opacity) the node paints into another picture than the window's.
  if (ctx.painter.device() != &image_) return;
  const double dpr = image_.devicePixelRatio();
  under_.pixels = image_.copy(device_rect(under_.area, dpr));
  under_.pixels.setDevicePixelRatio(dpr);
  under_.transform = ctx.painter.worldTransform();
  under_.opacity = ctx.painter.opacity();
}

bool Surface::under_layer_holds(double dpr) {
  QImage trial = under_.pixels.copy();
  {
    QPainter p(&trial);
    paint_window_area(p, under_.area);
    p.setWorldTransform(under_.transform);
    p.setOpacity(under_.opacity);
    PaintContext ctx{p, QRegion(under_.area), dpr, *cache_};
    under_.node->paint_node(ctx);
  }
  QImage painted = image_.copy(device_rect(under_.area, dpr));
  painted.setDevicePixelRatio(dpr);
  under_.valid = trial == painted;
  return under_.valid;
}

void Surface::paint_under_layer(double dpr) {
  QPainter p(&image_);
  p.setRenderHints(kWindowHints);
  p.setClipRect(under_.area);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(under_.area.topLeft(), under_.pixels);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setWorldTransform(under_.transform);
  p.setOpacity(under_.opacity);
  PaintContext ctx{p, QRegion(under_.area), dpr, *cache_};
  under_.node->paint_node(ctx);
  ++under_layer_frames_;
}

void Surface::add_post_frame_callback(std::function<void()> fn) { post_frame_.push_back(std::move(fn)); }

void Surface::schedule_frame() {
  if (in_frame_) frame_wanted_after_ = true;
  request_frame();
}

std::vector<RenderNode*> Surface::hit_test(QPointF window_point) const {
  std::vector<RenderNode*> path;
  if (root_) root_->hit_test(path, window_point);
  if (!path.empty() && path.back() == root_.get()) path.pop_back();
  return path;
}

// --- what nodes call -----------------------------------------------------------------------

void Surface::schedule_build(RenderNode* node, bool this_frame) {
  (building_ && !this_frame ? dirty_next_ : dirty_).insert(node);
  request_frame();
}

void Surface::schedule_layout() { request_frame(); }

void Surface::schedule_paint(RenderNode* node) {
  paint_dirty_.insert(node);
  request_frame();
}

void Surface::add_damage(const QRectF& r) {
  if (r.isEmpty()) return;
  damage_ += r.toAlignedRect().adjusted(-1, -1, 1, 1);
}

void Surface::forget(RenderNode* node) {
  if (under_.node == node) under_ = {};
  if (last_lone_ == node) last_lone_ = nullptr;
  if (under_refused_ == node) under_refused_ = nullptr;
  if (capturing_ == node) capturing_ = nullptr;
  dirty_.erase(node);
  dirty_next_.erase(node);
  paint_dirty_.erase(node);
  context_dependents_.erase(node);
}

// --- global keys ------------------------------------------------------------------------------

bool Surface::claim_global(const Value& key, RenderNode* claimant) {
  auto [it, fresh] = claimed_.try_emplace(key, Claim{frames_drawn_, claimant});
  // Claimed in this frame by another parent whose node is still there: a duplicate.
  if (!fresh && it->second.frame == frames_drawn_ && it->second.claimant != claimant && globals_.count(key) != 0)
    return false;
  it->second = Claim{frames_drawn_, claimant};
  return true;
}

std::unique_ptr<RenderNode> Surface::take_global(const Value& key) {
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if ((*it)->global_id() == key) {
      std::unique_ptr<RenderNode> n = std::move(*it);
      parked_.erase(it);
      return n;
    }
  }
  auto g = globals_.find(key);
  if (g == globals_.end() || g->second->parent() == nullptr) return nullptr;
  return g->second->parent()->release_child(g->second);
}

void Surface::register_global(const Value& key, RenderNode* node) { globals_[key] = node; }

void Surface::unregister_global(const Value& key, RenderNode* node) {
  auto it = globals_.find(key);
  if (it != globals_.end() && it->second == node) {
    globals_.erase(it);
    claimed_.erase(key);
    auto refused = refused_.find(key);
    if (refused == refused_.end()) return;
    const auto waiting = std::move(refused->second);
    refused_.erase(refused);
    for (const auto& [presence, parent] : waiting)
      if (!presence.expired()) parent->mark_needs_build();
  }
}

void Surface::note_refused_global(const Value& key, RenderNode* parent) {
  auto& waiting = refused_[key];
  for (const auto& w : waiting)
    if (w.second == parent && !w.first.expired()) return;
  waiting.emplace_back(parent->presence(), parent);
}

void Surface::park(std::unique_ptr<RenderNode> node) {
  add_damage(node->window_bounds());
  node->parent_ = nullptr;
  parked_.push_back(std::move(node));
}

RenderNode* Surface::global_node(const Value& key) const {
  auto it = globals_.find(key);
  return it == globals_.end() ? nullptr : it->second;
}

// --- tickers ------------------------------------------------------------------------------------

void Surface::add_ticker(Ticker* t) { tickers_.push_back(t); }

void Surface::remove_ticker(Ticker* t) { std::erase(tickers_, t); }

void Surface::stop_tickers_of(RenderNode* owner) {
  for (Ticker* t : std::vector<Ticker*>(tickers_)) {
    if (t->owner() == owner) {
      t->detach();
      remove_ticker(t);
    }
  }
}

std::size_t Surface::active_tickers() const {
  return static_cast<std::size_t>(
      std::count_if(tickers_.begin(), tickers_.end(), [](Ticker* t) { return t->is_active(); }));
}

}  // namespace zorva::ui
