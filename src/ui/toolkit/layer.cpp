/*
 * Paints into an offscreen image and draws it back, both in window coordinates, so both calls need
 * the same `area` for pixels to land where they were painted.
 */
#include "ui/toolkit/layer.h"

#include <QPainter>
#include <cmath>

#include "ui/toolkit/painter_save.h"

namespace zorva::ui {

QImage paint_layer(PaintContext& ctx, QRect area, const std::function<void(PaintContext& layer)>& paint) {
  const double dpr = ctx.pixel_ratio;
  // Rounded up to cover a fractional last pixel: 101 wide at 1.5 gives 152.
  QImage layer(static_cast<int>(std::ceil(area.width() * dpr)), static_cast<int>(std::ceil(area.height() * dpr)),
               QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return layer;
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  QPainter lp(&layer);
  lp.setRenderHints(ctx.painter.renderHints());
  // The window rectangle `area` maps onto the layer, so world coordinates stay window ones.
  lp.setWindow(area);
  lp.setViewport(QRect(QPoint(), area.size()));
  // Set before the world transform, which would otherwise move the clip.
  lp.setClipRegion(ctx.damage);
  lp.setWorldTransform(ctx.painter.worldTransform());
  PaintContext inner{lp, ctx.damage, dpr, ctx.cache};
  paint(inner);
  return layer;
}

void composite_layer(PaintContext& ctx, QRect area, const QImage& layer, double opacity) {
  if (layer.isNull()) return;
  PainterSave save(ctx.painter);
  // The layer's pixels already carry the caller's transform; keeping it would apply it twice.
  ctx.painter.setWorldTransform(QTransform());
  ctx.painter.setOpacity(ctx.painter.opacity() * opacity);
  ctx.painter.drawImage(area.topLeft(), layer);
}

}  // namespace zorva::ui
