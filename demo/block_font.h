#pragma once
// A tiny 5x7 block font, so the demo movies can show their names without any font files:
// each lit cell of a glyph becomes one filled square of the movie's shape.

#include <QList>
#include <QRect>
#include <QString>

namespace demo {

// Squares (in the caller's units) that draw text upper-cased from left,top with cells of
// cell x cell and one cell between glyphs. Characters without a glyph draw as a blank.
QList<QRect> blockText(const QString& text, int left, int top, int cell);

// Width of blockText(text, ..., cell): 6 cells per character, less the last gap.
int blockTextWidth(const QString& text, int cell);
inline constexpr int kBlockGlyphRows = 7;

} // namespace demo
