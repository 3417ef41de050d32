// The painting primitives at a glance: paths and pieces cut along them, gradients, shadows and
// glows, blur masks, backdrop blur behind glass, paragraphs with shadows, and the generated
// pictures.
#include <QPainter>
#include <cmath>
#include <memory>
#include <numbers>

#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/paint/paragraph.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/paint/path_metrics.h"

namespace zorva::ui::testing {
namespace {

using namespace paint;

struct Gallery final : CustomPainter {
  void paint(QPainter& p, QSizeF) const override {
    p.setRenderHint(QPainter::Antialiasing);
    const double dpr = p.device()->devicePixelRatioF();
    p.fillRect(QRectF(0, 0, 1280, 720),
               linear_gradient({0, 0}, {1280, 720}, even_stops({QColor(0x1b, 0x1b, 0x2f), QColor(0x0d, 0x3b, 0x4f)})));

    // A notched outline: a rounded rectangle united with a circle, and a trace of pieces along it
    // fading out, with a blurred halo.
    const QPainterPath notched =
        PathBuilder().rounded_rect({40, 80, 360, 200}, 24).unite(PathBuilder().circle({220, 80}, 40).path()).path();
    fill_path(p, notched, QColor(255, 255, 255, 20));
    stroke_path(p, notched, QColor(255, 255, 255, 60), Stroke{1});
    const auto metrics = measure(notched, dpr);
    const Contour& c = metrics->contours().front();
    for (int i = 0; i < 120; ++i) {
      QPainterPath piece;
      c.extract_wrapping(c.length() * 0.9 + i * 2.0, 2.2, piece);
      stroke_path(p, piece, QColor(0x80, 0xde, 0xea, 2 * i), Stroke{3, Cap::round, Join::round});
    }
    QPainterPath head;
    c.extract_wrapping(c.length() * 0.9 + 230, 12, head);
    draw_blurred_stroke(p, head, Stroke{6, Cap::round}.pen(QColor(0xb2, 0xeb, 0xf2)), 1.5);

    // An arc-to chain and a pill.
    const QPainterPath wave = PathBuilder()
                                  .move_to({460, 180})
                                  .arc_to({540, 180}, 40, ArcDirection::clockwise)
                                  .arc_to({620, 180}, 40, ArcDirection::counter_clockwise)
                                  .arc_to({700, 180}, 40, ArcDirection::clockwise)
                                  .path();
    stroke_path(p, wave, QColor(0xff, 0xcc, 0x80), Stroke{4, Cap::round, Join::round});
    const QPainterPath pill = PathBuilder().rounded_rect({460, 240, 240, 40}, 999).path();
    fill_path(p, pill,
              linear_gradient({460, 0}, {700, 0}, {{0, QColor(0x7c, 0x4d, 0xff)}, {0.6, QColor(0x18, 0xff, 0xff)}}));

    // Shadows: a soft drop shadow, a spread glow, a radial fill.
    draw_box_shadow(p, {780, 90, 140, 90}, {16, 16, 16, 16}, {QColor(0, 0, 0, 160), {0, 10}, 24, 0});
    fill_path(p, PathBuilder().rounded_rect({780, 90, 140, 90}, 16).path(), QColor(0x37, 0x47, 0x4f));
    draw_box_shadow(p, {980, 90, 140, 90}, {45, 45, 45, 45}, {QColor(0x18, 0xff, 0xff, 200), {}, 30, 4});
    fill_path(p, PathBuilder().rounded_rect({980, 90, 140, 90}, 45).path(), QColor(0x00, 0x60, 0x64));
    fill_path(p, PathBuilder().circle({850, 260}, 50).path(),
              radial_gradient({850, 260}, 50, {{0, Qt::white}, {0.7, QColor(0xff, 0x6e, 0x40)}}));

    // Stripes with a glass pane over them (backdrop blur, sigma 4).
    for (int i = 0; i < 16; ++i) p.fillRect(QRectF(40 + i * 22, 340, 11, 160), QColor::fromHsv(i * 22, 200, 230));
    const QPainterPath glass = PathBuilder().rounded_rect({120, 370, 200, 100}, 18).path();
    backdrop_blur(p, glass, 4);
    fill_path(p, glass, QColor(255, 255, 255, 40));

    // A paragraph with an outlined title and a blurred shadow, cut at two lines.
    Paragraph title;
    Span t;
    t.text = QStringLiteral("Outlined title");
    t.style.size = 28;
    t.style.weight = 700;
    t.shadows = outline_shadows(QColor(0xe0, 0x40, 0xfb), 1.5);
    title.set_spans({t});
    title.layout(400);
    title.paint(p, {460, 340});
    Paragraph body;
    Span a, b;
    a.text = QStringLiteral("A shadowed, underlined span ");
    a.style.size = 16;
    a.underline = true;
    a.shadows = {{QColor(0, 0, 0, 200), {0, 2}, 6}};
    b.text = QStringLiteral("then a long run of plain text that goes on and on until the line limit cuts it short");
    b.style.size = 16;
    b.style.color = QColor(0xb0, 0xbe, 0xc5);
    body.set_spans({a, b});
    body.set_max_lines(2);
    body.layout(360);
    body.paint(p, {460, 390});

    // The generated logo mark, contained with medium filtering, saturated down.
    const Picture logo = decode_picture(
        {QStringLiteral("assets/images/AILogoMark.png"), QSize(132, 132) * dpr, paint::Fit::contain, {}});
    QImage frame = logo.frames[0];
    frame.setDevicePixelRatio(dpr);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QPointF(900, 340), frame);
    QImage grey = saturated(frame, 0.2);
    p.drawImage(QPointF(1060, 340), grey);
  }
  bool should_repaint(const CustomPainter&) const override { return false; }
};

const RegisterScreen kPaint("toolkit_paint", {1280, 720}, [] {
  ensure_fonts();
  return custom_paint(std::make_shared<Gallery>(), Element(), QSizeF(1280, 720));
});

}  // namespace
}  // namespace zorva::ui::testing
