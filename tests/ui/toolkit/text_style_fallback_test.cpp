// Text in scripts the packed fonts lack: CJK names and emoji are drawn with real glyphs (no empty
// box, the font's glyph 0) from the fallback fonts, and emoji in colour.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <string>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui {
namespace text_style_fallback_test {

// The glyphs `content` is drawn with in `style`, each with the family it came from.
std::vector<std::pair<quint32, QString>> glyphs_of(const QString& content, const TextStyle& style) {
  QTextLayout layout(content, style.font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::vector<std::pair<quint32, QString>> out;
  for (const QGlyphRun& run : layout.glyphRuns())
    for (const quint32 g : run.glyphIndexes()) out.emplace_back(g, run.rawFont().familyName());
  return out;
}

TEST(TextFallback, CjkNamesAndEmojiHaveGlyphsInEveryWeight) {
  testing::UiHarness h({10, 10});  // the application and the packed fonts
  struct Case {
    const char* what;
    const char* text;
  };
  for (const Case c : {Case{"Japanese", "山田 花子"}, Case{"Chinese", "龙之谷的酒馆"}, Case{"Korean", "김민준"},
                       Case{"emoji", "🎲🐉✨"}, Case{"mixed", "Mara 🎲 山田"}}) {
    for (const int weight : {400, 600}) {
      TextStyle style;
      style.weight = weight;
      const auto glyphs = glyphs_of(QString::fromUtf8(c.text), style);
      ASSERT_FALSE(glyphs.empty()) << c.what;
      for (const auto& [glyph, family] : glyphs)
        EXPECT_NE(glyph, 0u) << c.what << " weight " << weight << ": an empty box from " << family.toStdString();
    }
  }
}

TEST(TextFallback, AnEmojiIsDrawnInColourBesideWhiteText) {
  testing::UiHarness h({120, 40});
  h.mount(align(Alignment::top_left(),
                text("🐉", Value::map({{"style"_kw, Value::map({{"color"_kw, "#ffffff"}, {"size"_kw, 28}})}}))));
  // White text on the dark canvas has no hue; the dragon is green.
  int coloured = 0;
  const QImage& img = h.surface().image();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor p = img.pixelColor(x, y);
      if (std::max({p.red(), p.green(), p.blue()}) - std::min({p.red(), p.green(), p.blue()}) > 60) ++coloured;
    }
  EXPECT_GT(coloured, 40);
}

}  // namespace text_style_fallback_test
}  // namespace zorva::ui
