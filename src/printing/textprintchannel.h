#pragma once

#include "papertext.h"
#include "platform/legacycodec.h"

#include <QByteArrayView>
#include <QFontMetrics>
#include <QStringView>

class PrintTarget;
class QColor;
class QFont;

// Turns written lines into pages on a print target: each line is converted into the
// locale's character set and laid out from the top-left corner of the printable area,
// with tabs, carriage returns and form feeds, breaking rows at the right edge.
// Nothing is kept between lines but the position on the page.
class TextPrintChannel {
public:
    explicit TextPrintChannel(PrintTarget& target, LegacyCodec codec = LegacyCodec::forLocale());

    // Begins the document. A document that the device refuses to start leaves the
    // channel open all the same; the first line, or the close, then fails.
    void open();
    // The font and colour of everything drawn from now on; the font's size is meant at
    // `fontPpi` pixels per inch and keeps its point size on the device.
    void setFont(const QFont& font, int fontPpi, const QColor& color);
    void writeLine(QStringView line);
    void close();

private:
    void requirePrinting() const;
    void layOut(QByteArrayView bytes);
    void drawRun(QByteArrayView bytes);
    void newRow();
    void newPage();

    PrintTarget& m_target;
    const LegacyCodec m_codec;
    QFontMetrics m_metrics;
    PaperText m_text;
    int m_x = 0;
    int m_y = 0;
    int m_rowHeight = 0;
    int m_pageWidth = 0;
    int m_pageHeight = 0;
};
