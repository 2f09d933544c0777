#pragma once

class LineSource;
class PrintTarget;
class QColor;
class QFont;

// Prints `lines` on `target` as one document, in `font` (sized for `fontPpi` pixels per
// inch) and `color`: opens a channel, reads the count once and each line just before
// writing it, and closes the channel. A failure leaves the document as far as it got.
void printDocument(PrintTarget& target, const LineSource& lines, const QFont& font, int fontPpi,
                   const QColor& color);
