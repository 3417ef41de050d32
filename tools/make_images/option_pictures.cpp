/*
 * Paints small landscape and interior scenes from a table, each row giving four colours and a set
 * of motif bits. option_picture and backdrop_picture look a key up in kLooks, prepare an image and
 * a painter, and leave the drawing to paint_look. That function works in one fixed square of kSide
 * units and lays the motifs over each other from the sky forward, so the order of its blocks
 * decides what hides what. The key also seeds the generator that scatters the details, so each row
 * has its own layout. An unknown key gives nullopt.
 */
#include "option_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace zorva::tools {

namespace {

// Each motif needs a bit of its own, as a look joins them with |. The values do not set the
// drawing order; the blocks in paint_look do. Snow and lava are read only together with kPeaks,
// and kPath also changes how trees are planted.
enum Motif : std::uint32_t {
  kSun = 1u << 0,
  kMoon = 1u << 1,
  kStars = 1u << 2,
  kHills = 1u << 3,
  kPeaks = 1u << 4,
  kTrees = 1u << 5,
  kBuildings = 1u << 6,
  kWaves = 1u << 7,
  kDunes = 1u << 8,
  kFire = 1u << 9,
  kColumns = 1u << 10,
  kArch = 1u << 11,
  kRain = 1u << 12,
  kBubbles = 1u << 13,
  kBlades = 1u << 14,
  kBolt = 1u << 15,
  kReeds = 1u << 16,
  kShelves = 1u << 17,
  kLava = 1u << 18,
  kPath = 1u << 19,
  kMist = 1u << 20,
  kSnow = 1u << 21,
  kHouse = 1u << 22,
  kAwnings = 1u << 23,
};

// Colours are written as alpha, red, green, blue, and the alpha is kept when they are turned into
// a QColor, so a row needs FF in front to paint solidly.
struct Look {
  // Matched exactly, case included, with the first matching row winning. It is also the random
  // seed, so renaming a key rearranges its picture.
  const char* key;
  QRgb sky_top;
  QRgb sky_bottom;
  QRgb ground;
  QRgb accent;
  std::uint32_t motifs;
};

// Moods first, then locations, then the preset scenes.
constexpr std::array<Look, 35> kLooks = {{
    {"casual", 0xFF7FB7E6, 0xFFF6D9A8, 0xFF6E9B55, 0xFFFFE08A, kSun | kHills},
    {"fighting", 0xFF5A1418, 0xFFC2452F, 0xFF2B1A17, 0xFFE8E4DC, kBlades | kHills},
    {"action", 0xFF3A1C4A, 0xFFF08A2C, 0xFF2A2230, 0xFFFFF1A0, kBolt | kPeaks},
    {"ominous", 0xFF120E22, 0xFF4A2B5E, 0xFF140F1C, 0xFFD8D2F0, kMoon | kHills | kMist},
    {"whimsical", 0xFFF3A6D3, 0xFFA8E3F2, 0xFF9ED88A, 0xFFFFFFFF, kBubbles | kHills},
    {"lamenting", 0xFF2C3A4E, 0xFF7C8CA0, 0xFF2A3440, 0xFFB8C8DC, kRain | kHills},
    {"unspecified", 0xFF243B45, 0xFF6F8C8A, 0xFF30433F, 0xFFCFE3DC, kMist | kHills},
    {"temple", 0xFFE9C77A, 0xFFFFF1CE, 0xFF8C6E42, 0xFFF7E7C1, kColumns | kSun},
    {"countryside", 0xFF8CC8F0, 0xFFE8F4D8, 0xFF5F9E45, 0xFFFFE79A, kSun | kHills | kPath},
    {"void", 0xFF02020A, 0xFF161032, 0xFF05040C, 0xFFFFFFFF, kStars},
    {"city", 0xFF1F2A4E, 0xFFE29A6A, 0xFF1A1C26, 0xFFFFD27A, kBuildings},
    {"ocean", 0xFF4FA7D8, 0xFFCFEAF5, 0xFF1E5C8A, 0xFFFFFFFF, kWaves | kSun},
    {"manor", 0xFF1E2B2A, 0xFF6A7E6A, 0xFF1A241C, 0xFFF2D48A, kHouse | kTrees | kMoon},
    {"shadow", 0xFF08080C, 0xFF2A2436, 0xFF0A090E, 0xFF8C7AA8, kMist | kMoon},
    {"campfire", 0xFF0E1430, 0xFF30264A, 0xFF151A14, 0xFFFFB040, kFire | kStars | kTrees},
    {"desert", 0xFFE8A860, 0xFFFBE2B0, 0xFFD29A55, 0xFFFFF3C4, kDunes | kSun},
    {"mountain", 0xFF7DA6D6, 0xFFE2ECF6, 0xFF56606E, 0xFFFFFFFF, kPeaks | kSnow},
    {"swamp", 0xFF3C4A34, 0xFF8A9A6A, 0xFF2C3A28, 0xFFB8C890, kReeds | kMist},
    {"shop", 0xFF5A3A22, 0xFFC8925A, 0xFF3A2414, 0xFFF2C46A, kShelves},
    {"forest", 0xFF7CB3A0, 0xFFDDEBD0, 0xFF2E5A32, 0xFFF4F0C8, kTrees | kSun},
    {"tundra", 0xFFA9C6E0, 0xFFF4F8FC, 0xFF7E93A8, 0xFFFFFFFF, kPeaks | kSnow | kSun},
    {"tavern", 0xFF3A2416, 0xFF9A6238, 0xFF2A1A10, 0xFFFFC463, kArch | kFire},
    {"volcano", 0xFF2A0E0A, 0xFF9A2C14, 0xFF1E1412, 0xFFFF7A1E, kPeaks | kLava},
    {"calm", 0xFF9CC8E8, 0xFFF2F0E4, 0xFF6C9EC0, 0xFFFFF2C0, kWaves | kSun},
    {"tense", 0xFF3A2426, 0xFF9A5A4A, 0xFF241A1A, 0xFFE0B0A0, kBolt | kMist},
    {"joyful", 0xFFFFD06A, 0xFFFFF4CC, 0xFF8CCB6A, 0xFFFFFFFF, kBubbles | kSun | kHills},
    {"eerie", 0xFF142A24, 0xFF5A7A66, 0xFF101C18, 0xFFCFF2D8, kMoon | kMist | kTrees},
    {"dungeon", 0xFF1A1A20, 0xFF3C3A40, 0xFF141418, 0xFFB0A898, kArch},
    {"tavernevening", 0xFF2A1A30, 0xFFB06A3A, 0xFF24160E, 0xFFFFC463, kArch | kFire | kStars},
    {"forestpath", 0xFF9CC4A8, 0xFFEDF2D8, 0xFF35623A, 0xFFE8D7A8, kTrees | kPath},
    {"dungeoncrawl", 0xFF121216, 0xFF34302E, 0xFF100E0E, 0xFFFFA040, kArch | kFire},
    {"citymarket", 0xFF6FA8D8, 0xFFF4DCB0, 0xFF6A5A4A, 0xFFE25A4A, kBuildings | kAwnings | kSun},
    {"campfiretales", 0xFF0A1028, 0xFF3A2A50, 0xFF12160E, 0xFFFFB850, kFire | kStars | kTrees | kMoon},
    {"stormatsea", 0xFF1A2230, 0xFF4A5A6A, 0xFF10304A, 0xFFE8F0FF, kWaves | kRain | kBolt},
    {"ambush", 0xFF6A7C96, 0xFFC8B8A0, 0xFF4A4038, 0xFFE8E4DC, kPeaks | kBlades | kMist},
}};

// A small deterministic generator (the same sequence on every machine), seeded by the key.
class Lcg {
 public:
  explicit Lcg(const char* key) {
    // The cast makes bytes above 127 give the same seed whether char is signed or not.
    for (const char* c = key; *c != 0; ++c) state_ = (state_ ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  double next() {
    // Unsigned arithmetic wraps at 64 bits, which is the modulus this generator relies on.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits fill a double's precision exactly, so the result is at least 0 and below 1.
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53);
  }
  // Takes one draw. An added or dropped draw shifts all later ones for the same key, and with them
  // the details painted afterwards.
  double range(double lo, double hi) { return lo + (hi - lo) * next(); }

 private:
  std::uint64_t state_ = 1469598103934665603ull;
};

// Coordinates below are fractions of this side, with y growing downwards. Plain numbers such as
// pen widths and window sizes are in the same units but do not follow a change of the side.
constexpr double kSide = kOptionPictureSide;
constexpr double kHorizon = kSide * 0.68;

// A factor of 1.25 becomes lighter(125), while 0.96 becomes darker(104). The factor must be above
// zero, since the darker branch divides by it.
QColor shade(QRgb c, double f) {
  QColor q = QColor::fromRgba(c);
  return f >= 1 ? q.lighter(static_cast<int>(100 * f)) : q.darker(static_cast<int>(100 / f));
}

// A ridge line across the picture, filled down to the bottom.
QPainterPath ridge(Lcg& rng, double base, double amplitude, int bumps, bool sharp) {
  // Begins in the bottom left corner so that closing the path fills everything under the ridge.
  // Changing base or amplitude keeps the random sequence; changing bumps or sharp does not,
  // because a sharp bump takes three draws and a round one two.
  QPainterPath p(QPointF(0, kSide));
  p.lineTo(0, base);
  const double step = kSide / bumps;
  for (int i = 0; i < bumps; ++i) {
    const double x0 = i * step;
    // Subtracting raises the point, here by 40 to 100 percent of the amplitude.
    const double peak = base - rng.range(0.4, 1.0) * amplitude;
    if (sharp) {
      p.lineTo(x0 + step * rng.range(0.35, 0.65), peak);
      p.lineTo(x0 + step, base - rng.range(0.0, 0.3) * amplitude);
    } else {
      // The peak is only the curve's control point, so a round crest rises about half as far: with
      // both ends at base and a control point 80 above it, the top is at 40.
      p.quadTo(x0 + step / 2, peak, x0 + step, base - rng.range(0.0, 0.2) * amplitude);
    }
  }
  p.lineTo(kSide, kSide);
  p.closeSubpath();
  return p;
}

// Fades from the given colour to the same colour at zero alpha right at the ellipse's rim, so no
// edge shows. It needs the pen off and leaves its gradient as the brush, so callers set their own
// brush afterwards.
void glow(QPainter& p, QPointF at, double radius, QColor color) {
  QRadialGradient g(at, radius);
  QColor clear = color;
  clear.setAlpha(0);
  g.setColorAt(0, color);
  g.setColorAt(1, clear);
  p.setBrush(g);
  p.drawEllipse(at, radius, radius);
}

// The base is the middle of the bottom edge, and the two curves meet at the tip, h above it. The
// glow is painted before the body so that it lies behind it.
void flame(QPainter& p, QPointF base, double h, const Look& look) {
  QPainterPath f(base + QPointF(-h * 0.35, 0));
  f.cubicTo(base + QPointF(-h * 0.45, -h * 0.5), base + QPointF(-h * 0.05, -h * 0.6), base + QPointF(0, -h));
  f.cubicTo(base + QPointF(h * 0.1, -h * 0.6), base + QPointF(h * 0.45, -h * 0.5), base + QPointF(h * 0.35, 0));
  f.closeSubpath();
  glow(p, base + QPointF(0, -h * 0.4), h * 1.6, QColor(255, 170, 60, 90));
  QLinearGradient g(base, base + QPointF(0, -h));
  g.setColorAt(0, QColor(255, 240, 170));
  g.setColorAt(0.5, QColor::fromRgba(look.accent));
  g.setColorAt(1, QColor(200, 40, 20));
  p.setBrush(g);
  p.drawPath(f);
}

void tree(QPainter& p, double x, double ground, double h, QColor c) {
  p.setBrush(c.darker(130));
  p.drawRect(QRectF(x - h * 0.04, ground - h * 0.2, h * 0.08, h * 0.2));
  p.setBrush(c);
  // Tiers start 0.22 h apart but are 0.42 h tall, so each overlaps the one above by 0.2 h. The
  // lowest ends 0.14 h over the ground and hides the upper part of the 0.2 h trunk. Here w is half
  // a tier's width.
  for (int tier = 0; tier < 3; ++tier) {
    const double top = ground - h + tier * h * 0.22, w = h * (0.22 + tier * 0.1);
    QPainterPath t(QPointF(x, top));
    t.lineTo(x + w, top + h * 0.42);
    t.lineTo(x - w, top + h * 0.42);
    t.closeSubpath();
    p.drawPath(t);
  }
}

// Expects a painter scaled so that the picture is kSide units wide. Blocks that switch the pen on
// switch it off again, because later shapes count on having no outline.
void paint_look(QPainter& p, const Look& look) {
  Lcg rng(look.key);
  const std::uint32_t m = look.motifs;
  QLinearGradient sky(0, 0, 0, kHorizon);
  sky.setColorAt(0, QColor::fromRgba(look.sky_top));
  sky.setColorAt(1, QColor::fromRgba(look.sky_bottom));
  // Covers the whole square, not just the sky: the callers' images start with undefined pixels.
  // Below the horizon the gradient carries on in its last colour.
  p.fillRect(QRectF(0, 0, kSide, kSide), sky);
  p.setPen(Qt::NoPen);
  const QColor accent = QColor::fromRgba(look.accent);
  const QColor ground = QColor::fromRgba(look.ground);

  if (m & kStars) {
    for (int i = 0; i < 70; ++i) {
      QColor s = accent;
      s.setAlphaF(rng.range(0.3, 1.0));
      p.setBrush(s);
      const double r = rng.range(0.6, 2.2);
      p.drawEllipse(QPointF(rng.range(0, kSide), rng.range(0, kHorizon * 0.9)), r, r);
    }
  }
  if (m & kSun) {
    const QPointF at(kSide * rng.range(0.6, 0.8), kSide * rng.range(0.18, 0.3));
    glow(p, at, kSide * 0.22, QColor(255, 250, 220, 150));
    p.setBrush(accent);
    p.drawEllipse(at, kSide * 0.08, kSide * 0.08);
  }
  if (m & kMoon) {
    // Fixed on the left, while the sun is placed at random on the right.
    const QPointF at(kSide * 0.28, kSide * 0.22);
    glow(p, at, kSide * 0.2, QColor(accent.red(), accent.green(), accent.blue(), 90));
    QPainterPath moon;
    moon.addEllipse(at, kSide * 0.075, kSide * 0.075);
    QPainterPath bite;
    bite.addEllipse(at + QPointF(kSide * 0.035, -kSide * 0.02), kSide * 0.07, kSide * 0.07);
    p.setBrush(accent);
    // Cutting away a slightly smaller disc, shifted up and to the right, leaves a crescent lit at
    // the lower left.
    p.drawPath(moon.subtracted(bite));
  }
  if (m & kBolt) {
    QPainterPath bolt(QPointF(kSide * 0.58, 0));
    // The first pair is spelled out so that the list's element type can be deduced; the other
    // points are plain braces.
    for (auto [x, y] : {std::pair{0.44, 0.3}, {0.54, 0.32}, {0.4, 0.62}, {0.62, 0.26}, {0.52, 0.24}, {0.66, 0.0}})
      bolt.lineTo(kSide * x, kSide * y);
    bolt.closeSubpath();
    glow(p, QPointF(kSide * 0.5, kSide * 0.3), kSide * 0.3, QColor(accent.red(), accent.green(), accent.blue(), 110));
    p.setBrush(accent);
    p.drawPath(bolt);
  }
  if (m & kPeaks) {
    // Summits lie between 0.23 and 0.47 of the side. The path is kept because a second ridge call
    // would draw other mountains, and the snow must fit these.
    const QPainterPath peaks = ridge(rng, kHorizon - kSide * 0.05, kSide * 0.4, 3, true);
    p.setBrush(shade(look.ground, 1.25));
    p.drawPath(peaks);
    if (m & kSnow) {
      // Caps: the same peaks above the snow line.
      p.setBrush(QColor(250, 252, 255));
      // The snow line is at 0.41 of the side, so a summit at 0.47 stays bare.
      p.setClipRect(QRectF(0, 0, kSide, kHorizon - kSide * 0.27));
      p.drawPath(peaks);
      // Without this, later motifs would be cut off at the snow line.
      p.setClipping(false);
    }
    if (m & kLava) {
      // The volcano has a fixed shape and stands in front of the random peaks. Its cone runs from
      // this height to the bottom edge, and the lava's two side curves start and end on the rim.
      const QPointF crater(kSide * 0.5, kHorizon - kSide * 0.36);
      glow(p, crater, kSide * 0.25, QColor(255, 120, 30, 160));
      QPainterPath cone(QPointF(kSide * 0.12, kSide));
      cone.lineTo(kSide * 0.44, crater.y());
      cone.lineTo(kSide * 0.56, crater.y());
      cone.lineTo(kSide * 0.88, kSide);
      cone.closeSubpath();
      p.setBrush(ground.lighter(130));
      p.drawPath(cone);
      p.setBrush(accent);
      QPainterPath flow(QPointF(kSide * 0.47, crater.y()));
      flow.cubicTo(kSide * 0.42, kSide * 0.6, kSide * 0.56, kSide * 0.7, kSide * 0.5, kSide);
      flow.lineTo(kSide * 0.55, kSide);
      flow.cubicTo(kSide * 0.6, kSide * 0.7, kSide * 0.5, kSide * 0.6, kSide * 0.53, crater.y());
      flow.closeSubpath();
      p.drawPath(flow);
    }
  }
  if (m & kBuildings) {
    double x = 0;
    while (x < kSide) {
      const double w = rng.range(kSide * 0.08, kSide * 0.16), h = rng.range(kSide * 0.18, kSide * 0.5);
      p.setBrush(shade(look.ground, rng.range(1.0, 1.6)));
      // The extra kSide carries the wall below the picture, so only the roof line varies. Taking 2
      // off the width leaves a gap to the next building.
      p.drawRect(QRectF(x, kHorizon + kSide * 0.1 - h, w - 2, h + kSide));
      p.setBrush(accent);
      // Each window place takes a draw whether it is lit or not, so the building's size decides
      // how far the sequence moves on. About 45 percent are lit.
      for (double wy = kHorizon + kSide * 0.1 - h + 8; wy < kHorizon + kSide * 0.05; wy += 16)
        for (double wx = x + 5; wx < x + w - 9; wx += 10)
          if (rng.next() < 0.45) p.drawRect(QRectF(wx, wy, 4, 6));
      x += w;
    }
  }
  if (m & kHills) {
    // The far hills are lighter and the near ones lower and darker, which gives depth.
    p.setBrush(shade(look.ground, 1.3));
    p.drawPath(ridge(rng, kHorizon, kSide * 0.12, 3, false));
    p.setBrush(ground);
    p.drawPath(ridge(rng, kHorizon + kSide * 0.1, kSide * 0.1, 2, false));
  }
  if (m & kDunes) {
    for (int i = 0; i < 3; ++i) {
      // The factors are 1.2, 1.08 and 0.96, so nearer dunes are darker, and each starts lower than
      // the last.
      p.setBrush(shade(look.ground, 1.2 - i * 0.12));
      p.drawPath(ridge(rng, kHorizon + i * kSide * 0.08, kSide * 0.1, 2, false));
    }
  }
  if (m & kWaves) {
    p.setBrush(ground);
    p.drawRect(QRectF(0, kHorizon, kSide, kSide - kHorizon));
    QPen crest(accent, 3);
    crest.setCapStyle(Qt::RoundCap);
    p.setPen(crest);
    for (int row = 0; row < 5; ++row) {
      const double y = kHorizon + 14 + row * 22;
      QPainterPath w(QPointF(0, y));
      // One period is 48 units: a curve up, then one down. The comma keeps both in the loop body.
      // The line swings 4 units, half the control point's offset of 8.
      for (double x = 0; x < kSide; x += 48) w.quadTo(x + 12, y - 8, x + 24, y), w.quadTo(x + 36, y + 8, x + 48, y);
      // A filled brush would turn the open curves into solid shapes.
      p.setBrush(Qt::NoBrush);
      p.drawPath(w);
    }
    p.setPen(Qt::NoPen);
  }
  if (m & kTrees) {
    const QColor c = ground.lighter(110);
    // Eight slots with a path, else six. Before the jitter, slots 3 and 4 of the eight lie 0.0625
    // of the side from the centre, within the 0.12 kept free, so three trees remain on each side.
    const int n = (m & kPath) ? 8 : 6;
    for (int i = 0; i < n; ++i) {
      const double x = kSide * (i + 0.5) / n + rng.range(-12, 12);
      if ((m & kPath) && std::abs(x - kSide * 0.5) < kSide * 0.12) continue;
      tree(p, x, kHorizon + kSide * rng.range(0.05, 0.2), kSide * rng.range(0.3, 0.45), c);
    }
  }
  if (m & kPath) {
    p.setBrush(accent);
    // Widens from 0.06 of the side at the horizon to 0.5 at the bottom edge, which gives the
    // perspective.
    QPainterPath path(QPointF(kSide * 0.47, kHorizon + 4));
    path.lineTo(kSide * 0.53, kHorizon + 4);
    path.cubicTo(kSide * 0.6, kSide * 0.8, kSide * 0.75, kSide * 0.9, kSide * 0.8, kSide);
    path.lineTo(kSide * 0.3, kSide);
    path.cubicTo(kSide * 0.4, kSide * 0.9, kSide * 0.45, kSide * 0.8, kSide * 0.47, kHorizon + 4);
    p.drawPath(path);
  }
  if (m & kHouse) {
    const QRectF body(kSide * 0.3, kHorizon - kSide * 0.14, kSide * 0.4, kSide * 0.24);
    p.setBrush(ground.lighter(160));
    p.drawRect(body);
    QPainterPath roof(QPointF(body.left() - 12, body.top()));
    roof.lineTo(body.center().x(), body.top() - kSide * 0.14);
    roof.lineTo(body.right() + 12, body.top());
    roof.closeSubpath();
    p.setBrush(ground.lighter(120));
    p.drawPath(roof);
    p.setBrush(accent);
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(body.left() + 12 + i * kSide * 0.09, body.top() + 14, 14, 20));
  }
  if (m & kColumns) {
    p.setBrush(ground.lighter(150));
    p.drawRect(QRectF(kSide * 0.12, kHorizon - kSide * 0.36, kSide * 0.76, kSide * 0.05));
    QPainterPath pediment(QPointF(kSide * 0.1, kHorizon - kSide * 0.36));
    pediment.lineTo(kSide * 0.5, kHorizon - kSide * 0.5);
    pediment.lineTo(kSide * 0.9, kHorizon - kSide * 0.36);
    pediment.closeSubpath();
    p.drawPath(pediment);
    for (int i = 0; i < 5; ++i)
      p.drawRect(QRectF(kSide * (0.15 + i * 0.155), kHorizon - kSide * 0.31, kSide * 0.06, kSide * 0.34));
    p.setBrush(ground);
    // Starts at 0.71 of the side, exactly where the columns end, so they stand on it.
    p.drawRect(QRectF(0, kHorizon + kSide * 0.03, kSide, kSide));
  }
  if (m & kArch) {
    // Stone all round, a lit opening in the middle.
    p.setBrush(ground.lighter(140));
    QPainterPath wall;
    wall.addRect(QRectF(0, 0, kSide, kSide));
    // The sides rise to 0.42 of the side, the height of the arc's centre, so the half circle joins
    // them without a kink. The negative sweep takes it over the top.
    QPainterPath opening(QPointF(kSide * 0.3, kSide));
    opening.lineTo(kSide * 0.3, kSide * 0.42);
    opening.arcTo(QRectF(kSide * 0.3, kSide * 0.22, kSide * 0.4, kSide * 0.4), 180, -180);
    opening.lineTo(kSide * 0.7, kSide);
    opening.closeSubpath();
    // The wall hides everything painted so far except in the opening, so the sky and stars show
    // only there. The fire comes later and stands in front.
    p.drawPath(wall.subtracted(opening));
    QPen mortar(ground.darker(140), 2);
    p.setPen(mortar);
    // Every second row is shifted by half a brick: y = 24 starts at x = 0, y = 52 at 24, y = 80 at
    // 0 again.
    for (double y = 24; y < kSide; y += 28)
      for (double x = (static_cast<int>(y / 28) % 2) * 24; x < kSide; x += 48)
        p.drawLine(QPointF(x, y), QPointF(x + 40, y));
    p.setPen(Qt::NoPen);
  }
  if (m & kShelves) {
    p.setBrush(ground);
    for (int row = 0; row < 4; ++row) {
      const double y = kSide * (0.2 + row * 0.2);
      p.setBrush(ground);
      p.drawRect(QRectF(kSide * 0.06, y, kSide * 0.88, 8));
      // The step is drawn after each jar and is at least 18, so jars 14 wide never touch.
      for (double x = kSide * 0.08; x < kSide * 0.9; x += rng.range(18, 34)) {
        QColor jar = QColor::fromHsvF(rng.next(), 0.5, 0.85);
        p.setBrush(jar);
        const double h = rng.range(18, 40);
        p.drawRoundedRect(QRectF(x, y - h, 14, h), 4, 4);
      }
    }
  }
  if (m & kAwnings) {
    for (int i = 0; i < 4; ++i) {
      // Six stripes make 0.228 of the side and the awnings repeat every 0.245, which leaves a
      // narrow gap.
      const double x = kSide * (0.02 + i * 0.245);
      for (int s = 0; s < 6; ++s) {
        p.setBrush(s % 2 ? QColor(250, 245, 230) : accent);
        p.drawRect(QRectF(x + s * kSide * 0.038, kHorizon - kSide * 0.02, kSide * 0.038, kSide * 0.07));
      }
    }
    p.setBrush(ground);
    p.drawRect(QRectF(0, kHorizon + kSide * 0.08, kSide, kSide));
  }
  if (m & kReeds) {
    p.setBrush(ground);
    p.drawRect(QRectF(0, kHorizon, kSide, kSide));
    QPen reed(ground.lighter(170), 3);
    p.setPen(reed);
    for (int i = 0; i < 26; ++i) {
      // Reeds are rooted at the bottom edge and end 10 to 90 units above the horizon.
      const double x = rng.range(0, kSide), top = kHorizon - rng.range(10, 90);
      p.drawLine(QPointF(x, kSide), QPointF(x + rng.range(-8, 8), top));
    }
    p.setPen(Qt::NoPen);
  }
  if (m & kFire) flame(p, QPointF(kSide * 0.5, kSide * 0.9), kSide * 0.28, look);
  if (m & kBlades) {
    for (int side : {-1, 1}) {
      // Saving and restoring gives both blades the same starting axes; otherwise the second would
      // be moved and turned from where the first ended.
      p.save();
      p.translate(kSide * 0.5, kSide * 0.5);
      p.rotate(side * 40);
      p.setBrush(accent);
      p.drawRect(QRectF(-6, -kSide * 0.36, 12, kSide * 0.52));
      p.setBrush(QColor(150, 110, 60));
      p.drawRect(QRectF(-26, kSide * 0.16, 52, 10));
      p.drawRect(QRectF(-5, kSide * 0.16, 10, kSide * 0.12));
      p.restore();
    }
  }
  if (m & kBubbles) {
    for (int i = 0; i < 18; ++i) {
      QColor b = QColor::fromHsvF(rng.next(), 0.35, 1.0);
      b.setAlphaF(0.55);
      p.setBrush(b);
      const double r = rng.range(6, 24);
      p.drawEllipse(QPointF(rng.range(0, kSide), rng.range(0, kHorizon)), r, r);
    }
  }
  if (m & kRain) {
    QColor drop = accent;
    drop.setAlpha(150);
    // Painted after the scenery, so the rain falls in front of it.
    p.setPen(QPen(drop, 1.5));
    for (int i = 0; i < 90; ++i) {
      const QPointF at(rng.range(0, kSide), rng.range(0, kSide));
      p.drawLine(at, at + QPointF(-5, 18));
    }
    p.setPen(Qt::NoPen);
  }
  if (m & kMist) {
    // Starts at 0.48 of the side and is thickest at 0.74. Above the start the gradient stays at
    // zero alpha, so filling the whole square leaves the upper sky unchanged.
    QLinearGradient mist(0, kHorizon - kSide * 0.2, 0, kSide);
    QColor a = accent;
    a.setAlpha(0);
    QColor b = accent;
    b.setAlpha(80);
    mist.setColorAt(0, a);
    mist.setColorAt(0.5, b);
    mist.setColorAt(1, a);
    p.setBrush(mist);
    p.drawRect(QRectF(0, 0, kSide, kSide));
  }
  // A soft vignette ties the pieces together.
  QRadialGradient vignette(QPointF(kSide / 2, kSide / 2), kSide * 0.75);
  // Clear up to 0.45 of the side from the centre. The middle of an edge gets an alpha of about 18
  // and a corner about 94.
  vignette.setColorAt(0.6, QColor(0, 0, 0, 0));
  vignette.setColorAt(1, QColor(0, 0, 0, 110));
  p.setBrush(vignette);
  p.drawRect(QRectF(0, 0, kSide, kSide));
}

}  // namespace

// Needs positive sizes and a height no greater than the width: a taller picture would show more
// than the square holds and give the clamp below crossed limits.
std::optional<QImage> backdrop_picture(const QString& key, int width, int height) {
  for (const Look& look : kLooks) {
    if (key != QLatin1String(look.key)) continue;
    QImage im(width, height, QImage::Format_RGB32);
    QPainter p(&im);
    p.setRenderHint(QPainter::Antialiasing);
    // The look spans the width; the band shown runs from high in the sky to below the horizon.
    const double scale = width / kSide;
    const double shown = height / scale;
    p.scale(scale, scale);
    // The band ends at 0.84 of the side, halfway between horizon and bottom. At 16:9 it shows
    // 0.5625 and starts at 0.2775; a square would start at -0.16, so it is held at 0.
    p.translate(0, -std::clamp(kHorizon + (kSide - kHorizon) * 0.5 - shown, 0.0, kSide - shown));
    paint_look(p, look);
    p.end();
    return im;
  }
  return std::nullopt;
}

// One unit is one pixel here, so no scaling is needed.
std::optional<QImage> option_picture(const QString& key) {
  for (const Look& look : kLooks) {
    if (key != QLatin1String(look.key)) continue;
    QImage im(kOptionPictureSide, kOptionPictureSide, QImage::Format_RGB32);
    QPainter p(&im);
    p.setRenderHint(QPainter::Antialiasing);
    paint_look(p, look);
    p.end();
    return im;
  }
  return std::nullopt;
}

}  // namespace zorva::tools
