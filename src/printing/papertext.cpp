/*
 * Draws a line directly when the font's primary face covers it. Otherwise it lays the line out and
 * paints the glyphs of fonts that have colour bitmaps or lack outlines as cached images, with
 * every other glyph run going through drawGlyphRun. The object keeps the last font's raw face,
 * each raw font's verdict and each glyph's image, so one instance reused across a document reads a
 * font's tables and renders a glyph only once.
 */
#include "papertext.h"

#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

void PaperText::draw(QPainter& painter, const QPointF& baseline, const QString& text)
{
    // Most text needs no face but the font's own: it is drawn at once, without a layout of
    // its own to find the faces it takes.
    if (inPrimaryFace(painter.font(), text)) {
        painter.drawText(baseline, text);
        return;
    }
    // Laying out on the painter's device gives glyph positions in that device's resolution, the
    // same ones drawText uses.
    QTextLayout layout(text, painter.font(), painter.device());
    QTextOption option;
    option.setTextDirection(painter.layoutDirection());
    // AlignAbsolute keeps left meaning left even under a right-to-left direction, so the line
    // starts at the baseline's x.
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // Without a line there are no glyph runs, and nothing is drawn.
    if (!line.isValid())
        return;
    const QList<QGlyphRun> runs = layout.glyphRuns();
    const bool pictures = std::any_of(runs.begin(), runs.end(), [this](const QGlyphRun& run) {
        return drawnAsPictures(run.rawFont());
    });
    // Text without such glyphs goes to the device as text, with its characters.
    if (!pictures) {
        painter.drawText(baseline, text);
        return;
    }
    // Run positions put the baseline at the line's ascent, so the origin is raised by it; for
    // example, ascent 40 at baseline y 100 gives origin y 60.
    const QPointF origin = baseline - QPointF(0, line.ascent());
    for (const QGlyphRun& run : runs) {
        if (drawnAsPictures(run.rawFont()))
            drawPictures(painter, origin, run);
        else
            painter.drawGlyphRun(origin, run);
    }
}

bool PaperText::inPrimaryFace(const QFont& font, QStringView text)
{
    // The raw face is rebuilt only when the font differs from the last one seen or none could be
    // made.
    if (!m_primary.isValid() || font != m_font) {
        m_font = font;
        m_primary = QRawFont::fromFont(font);
    }
    // A primary face that is itself drawn as pictures sends the text through the layout path.
    if (!m_primary.isValid() || drawnAsPictures(m_primary))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t character = text[i].unicode();
        // An unpaired surrogate is checked as a code unit on its own.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!m_primary.supportsCharacter(character))
            return false;
    }
    return true;
}

bool PaperText::drawnAsPictures(const QRawFont& font)
{
    // The verdict is cached for every raw font, false as well as true.
    auto known = m_pictureFonts.constFind(font);
    if (known != m_pictureFonts.constEnd())
        return *known;
    // Colour bitmaps are what the screen draws, also where the font has outlines besides.
    // The small tables are asked first, as each answer is a copy of the table.
    const bool bitmaps = !font.fontTable("CBLC").isEmpty();
    const bool outlines = !font.fontTable("loca").isEmpty() || !font.fontTable("CFF ").isEmpty() ||
                          !font.fontTable("CFF2").isEmpty();
    // With CBLC and loca the font gives pictures; with loca alone it does not; with none of these
    // tables it does.
    return m_pictureFonts[font] = bitmaps || !outlines;
}

void PaperText::drawPictures(QPainter& painter, const QPointF& origin, const QGlyphRun& run)
{
    const QRawFont font = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        // The key holds both the font and the glyph index, so the same index in another font gets
        // its own image.
        const std::pair key{font, glyphs[i]};
        auto picture = m_pictures.constFind(key);
        if (picture == m_pictures.constEnd())
            picture = m_pictures.insert(key, pictureOf(font, glyphs[i]));
        // A glyph with empty bounds stays cached as a null image, so it is neither drawn nor
        // rendered again.
        if (!picture->first.isNull())
            painter.drawImage(origin + positions[i] + picture->second, picture->first);
    }
}

std::pair<QImage, QPoint> PaperText::pictureOf(const QRawFont& font, quint32 glyph)
{
    // toAlignedRect rounds outward to whole pixels, so the image covers the whole glyph.
    const QRect bounds = font.boundingRect(glyph).toAlignedRect();
    if (bounds.isEmpty())
        return {};
    QImage picture(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QGlyphRun one;
    one.setRawFont(font);
    one.setGlyphIndexes({glyph});
    // Shifting by minus the top-left puts the glyph's box at the image origin; drawPictures adds
    // the top-left back.
    one.setPositions({-bounds.topLeft()});
    QPainter(&picture).drawGlyphRun(QPointF(), one);
    return {picture, bounds.topLeft()};
}
