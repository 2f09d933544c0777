#include "runfit.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>

namespace {

// `length`, moved off the middle of a surrogate pair: back, unless that is not past `low`.
qsizetype onBoundary(QStringView text, qsizetype length, qsizetype low)
{
    if (length <= 0 || length >= text.size() || !text[length - 1].isHighSurrogate() ||
        !text[length].isLowSurrogate())
        return length;
    return length - 1 > low ? length - 1 : length + 1;
}

} // namespace

qsizetype characterEnd(QStringView text, qsizetype start)
{
    const bool pair = start + 1 < text.size() && text[start].isHighSurrogate() &&
                      text[start + 1].isLowSurrogate();
    return start + (pair ? 2 : 1);
}

int prefixWidth(const QFontMetrics& metrics, QStringView text, qsizetype length)
{
    return metrics.horizontalAdvance(QString::fromRawData(text.data(), length));
}

RunFit fitRun(const QFontMetrics& metrics, QStringView text, int room)
{
    if (text.isEmpty())
        return {};
    // `low` code units are known to fit, `high` are known not to (past the end: none known
    // yet); both lie on character boundaries. Each measurement shapes a whole row of text, so
    // the next length is read off the widths measured so far, as widths grow about evenly with
    // length: the first guess comes from the average character width, and the break is
    // usually bracketed by one character within three measurements. Where that does not
    // narrow the bracket quickly, halving it bounds the count for any text.
    const qsizetype size = text.size();
    qsizetype low = 0;
    int lowWidth = 0;
    qsizetype high = size + 1;
    int highWidth = 0;
    qsizetype probe = onBoundary(
        text, std::clamp<qsizetype>(room / std::max(1, metrics.averageCharWidth()), 1, size), 0);
    for (int guesses = 0;; ++guesses) {
        const int width = prefixWidth(metrics, text, probe);
        if (width <= room) {
            low = probe;
            lowWidth = width;
        } else {
            high = probe;
            highWidth = width;
        }
        if (low == size || high == characterEnd(text, low))
            break;
        const bool bracketed = high <= size;
        if (guesses >= 4)
            probe = bracketed ? low + (high - low) / 2 : std::min(size, 2 * low + 1);
        else if (bracketed)
            probe =
                low + qsizetype(qint64(room - lowWidth) * (high - low) / (highWidth - lowWidth));
        else
            probe = lowWidth > 0 ? qsizetype(qint64(room) * low / lowWidth) : 2 * low + 1;
        probe = onBoundary(text, std::clamp(probe, low + 1, std::min(size, high - 1)), low);
    }
    return {low, lowWidth};
}
