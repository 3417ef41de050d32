// The glyphs of a paragraph whose lines were found from kept words (word_lines.h), placed as the
// paragraph's own QTextLayout places them: each line is shaped alone, from its text and the
// formats over it, and a line that comes again with the same text and formats keeps its glyphs,
// so a paragraph that changes in one line shapes only that line. Left-aligned, left-to-right
// lines at a fixed line height, without brackets. Loop thread only.
//
// Invariants:
// (1) runs() gives the glyph runs that QTextLayout::glyphRuns gives format by format for the whole
//     paragraph broken at the same lines: a format's glyphs of one font and flags in one run, line
//     after line, at the same positions. Only their bounds may differ (a line shaped alone may
//     reach further), so a paragraph drawing underlines or strike-outs from them is not one for
//     this.
// (2) Only the lines of the last runs() are kept.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <vector>

#include "ui/toolkit/word_lines.h"

namespace zorva::ui {

class LineGlyphs {
 public:
  struct Run {
    QGlyphRun glyphs;
    QColor color;  // the format's foreground, else the base colour
    QFont font;    // the format's font, else the base font
  };

  // Whether each line of `text` shaped alone gives the paragraph's glyphs: not where brackets are,
  // which are shaped with what stands between them.
  static bool shapes_alone(const QString& text);

  // The runs of `text` (formats as QTextLayout takes them, over `base` in `base_color`) broken at
  // `lines`, line i set in the middle of a slot line_height high whose top is the sum of i line
  // heights, as the paragraph's layout sets it.
  std::vector<Run> runs(const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& base,
                        const QColor& base_color, const std::vector<WordLines::Line>& lines, double line_height);

 private:
  struct LineRun {
    Run run;
    int format = 0;  // the run's format among those over the line
  };
  struct Kept {
    QList<QTextLayout::FormatRange> formats;  // over the line's own text
    QFont base;
    QColor base_color;
    bool formatted = false;     // the paragraph had formats: only what they cover is drawn
    double height = 0;          // QTextLine::height
    std::vector<LineRun> runs;  // with the line's top at 0
  };
  static Kept shape(const QString& line, const QList<QTextLayout::FormatRange>& formats, const QFont& base,
                    const QColor& base_color, bool formatted);

  QHash<QString, Kept> kept_;  // by the line's text
};

}  // namespace zorva::ui
