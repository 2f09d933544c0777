/*
 * Turns lines into a paged print. Each line is encoded with the codec and given a line feed, and
 * the bytes are split at tab, line feed, form feed and carriage return. The runs between those
 * bytes are decoded again and drawn, wrapped to the page width. The pen position, the tallest row
 * so far and the page size last from open() to close() on the target's painter, and writeLine and
 * close throw unless the target is marked as printing.
 */
#include "textprintchannel.h"

#include "platform/exception.h"
#include "printfont.h"
#include "printtarget.h"
#include "runfit.h"

#include <QColor>
#include <QFont>
#include <QPaintDevice>

using namespace Qt::StringLiterals;

namespace {

constexpr char tab = 9;
constexpr char lineFeed = 10;
constexpr char formFeed = 12;
constexpr char carriageReturn = 13;

} // namespace

TextPrintChannel::TextPrintChannel(PrintTarget& target, LegacyCodec codec)
    : m_target(target)
    , m_codec(std::move(codec))
    , m_metrics(QFont())
{
}

void TextPrintChannel::open()
{
    // A target still printing, including one left open by an earlier command, refuses a second
    // document.
    if (m_target.isPrinting())
        throw Exception(u"Printing in progress"_s);
    QPaintDevice* device = m_target.surface();
    if (!device)
        throw Exception(u"Printer selected is not valid"_s);
    m_target.setPrinting(true);
    QPainter& painter = m_target.painter();
    // When the painter cannot begin, printing is cleared again, so the following writeLine and
    // close throw.
    if (!painter.begin(device))
        m_target.setPrinting(false);
    // These are metrics for the device's default font until setFont replaces them.
    m_metrics = QFontMetrics(QFont(), device);
    m_x = 0;
    m_y = 0;
    m_rowHeight = 0;
    m_pageWidth = device->width();
    m_pageHeight = device->height();
}

void TextPrintChannel::setFont(const QFont& font, int fontPpi, const QColor& color)
{
    QPainter& painter = m_target.painter();
    // Without an active painter there is no device to size the font for.
    if (!painter.isActive())
        return;
    painter.setFont(fontForDevice(font, fontPpi, painter.device()->logicalDpiY()));
    painter.setPen(color);
    m_metrics = painter.fontMetrics();
}

void TextPrintChannel::writeLine(QStringView line)
{
    requirePrinting();
    QByteArray bytes = m_codec.encode(line);
    bytes.append(lineFeed);
    layOut(bytes);
}

void TextPrintChannel::close()
{
    requirePrinting();
    m_target.painter().end();
    m_target.setPrinting(false);
}

void TextPrintChannel::requirePrinting() const
{
    if (!m_target.isPrinting())
        throw Exception(u"Printer is not currently printing"_s);
}

void TextPrintChannel::layOut(QByteArrayView bytes)
{
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte != tab && byte != lineFeed && byte != formFeed && byte != carriageReturn)
            continue;
        // Every control byte first draws the run before it; a carriage return does nothing more,
        // so the pen stays where it is.
        drawRun(bytes.sliced(runStart, i - runStart));
        runStart = i + 1;
        if (byte == tab) {
            const int stop = 8 * m_metrics.averageCharWidth();
            // With a stop of 80, pen positions 0 and 78 move to 80, while 79 moves to 160.
            m_x = m_x + stop - ((m_x + stop + 1) % stop) + 1;
            if (m_x > m_pageWidth)
                newRow();
        } else if (byte == lineFeed) {
            newRow();
        } else if (byte == formFeed) {
            newPage();
        }
    }
    // This draws the bytes after the last control byte; from writeLine they are empty, since its
    // bytes end in a line feed.
    drawRun(bytes.sliced(runStart));
}

void TextPrintChannel::drawRun(QByteArrayView bytes)
{
    // Decoding gives one character per character of the set, so breaking the text at
    // character boundaries never splits a multi-byte character.
    const QString run = m_codec.decode(bytes);
    QStringView rest(run);
    for (;;) {
        // The room is what is left of the row to the right of the pen.
        RunFit fit = fitRun(m_metrics, rest, m_pageWidth - m_x);
        // A character wider than the whole row is put at the start of a row of its own,
        // where it runs over the right edge, since no row could ever hold it.
        if (fit.length == 0 && m_x == 0 && !rest.isEmpty()) {
            fit.length = characterEnd(rest, 0);
            fit.width = prefixWidth(m_metrics, rest, fit.length);
        }
        const QStringView part = rest.first(fit.length);
        if (!part.isEmpty()) {
            const int height = m_metrics.height();
            // The row grows only for a taller font, and then gains 2 pixels of spacing: height 20
            // on a fresh row gives 22, and a later height of 20 keeps 22.
            if (height > m_rowHeight)
                m_rowHeight = height + 2;
            m_text.draw(m_target.painter(), QPointF(m_x, m_y + m_metrics.ascent()),
                        part.toString());
        }
        rest = rest.sliced(fit.length);
        if (rest.isEmpty()) {
            // Only the final part moves the pen along; every earlier part ends its row.
            m_x += fit.width;
            return;
        }
        // When nothing fits after the pen's position, the whole rest moves to the next row and is
        // fitted again.
        newRow();
    }
}

void TextPrintChannel::newRow()
{
    m_x = 0;
    // A row with nothing drawn, such as an empty line, still advances by the font's height.
    m_y += m_rowHeight != 0 ? m_rowHeight : m_metrics.height();
    // The break comes once y passes the page height less two row heights; with a page of 1000 and
    // a row of 22, that is past 956.
    if (m_y > m_pageHeight - 2 * m_rowHeight)
        newPage();
    m_rowHeight = 0;
}

void TextPrintChannel::newPage()
{
    m_x = 0;
    m_y = 0;
    // The target ends the current page before the next one is drawn.
    m_target.newPage();
}
