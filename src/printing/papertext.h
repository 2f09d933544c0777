#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QRawFont>
#include <QString>
#include <QStringView>
#include <utility>

class QGlyphRun;
class QPainter;
class QPointF;

// Draws text on paper as the screen shows it. A glyph whose font has no outlines (colour
// emoji kept as bitmaps) is drawn as the picture the screen shows, in its place in the
// text: the PDF engine would embed such a font with empty glyphs, and the outlines it asks
// the font for unselect the bitmap size of the font face that every text of the thread
// shares, so that the screen would draw those glyphs blank and too narrow from then on.
class PaperText {
public:
    // Draws `text` on one line in the painter's font and pen, the left end of its baseline
    // at `baseline`, glyph for glyph where the painter's own drawText puts them.
    void draw(QPainter& painter, const QPointF& baseline, const QString& text);

private:
    // Whether the first face of `font` has every character of `text`, and outlines.
    bool inPrimaryFace(const QFont& font, QStringView text);
    bool drawnAsPictures(const QRawFont& font);
    void drawPictures(QPainter& painter, const QPointF& origin, const QGlyphRun& run);
    // The glyph as the screen draws it, with the offset of its top-left corner from the
    // glyph's origin; a null picture for a glyph that shows nothing.
    static std::pair<QImage, QPoint> pictureOf(const QRawFont& font, quint32 glyph);

    QFont m_font;
    QRawFont m_primary; // the first face of m_font
    QHash<QRawFont, bool> m_pictureFonts;
    // Each glyph's picture is made once, so that a document holds it once.
    QHash<std::pair<QRawFont, quint32>, std::pair<QImage, QPoint>> m_pictures;
};
