#pragma once

class LineSource;
class PrintTarget;
class QColor;
class QFont;

// Prints `lines` on `target` in `font` (sized for `fontPpi` pixels per inch) and
// `color`: opens a channel, reads the count once and each line just before writing
// it, and closes the channel. A failure leaves the document as far as it got.
void printLinesOn(PrintTarget& target, const LineSource& lines, const QFont& font, int fontPpi,
                  const QColor& color);
