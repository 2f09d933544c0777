#include "runfit.h"

#include <QFontMetrics>
#include <QString>
#include <vector>

qsizetype characterEnd(QStringView text, qsizetype start) {
    const bool pair = start + 1 < text.size() && text[start].isHighSurrogate() &&
                      text[start + 1].isLowSurrogate();
    return start + (pair ? 2 : 1);
}

int prefixWidth(const QFontMetrics& metrics, QStringView text, qsizetype length) {
    return metrics.horizontalAdvance(QString::fromRawData(text.data(), length));
}

RunFit fitRun(const QFontMetrics& metrics, QStringView text, int room) {
    const int whole = prefixWidth(metrics, text, text.size());
    if (whole <= room)
        return {text.size(), whole};

    // ends[i] is the end of the first i characters.
    std::vector<qsizetype> ends{0};
    for (qsizetype i = 0; i < text.size(); i = characterEnd(text, i))
        ends.push_back(characterEnd(text, i));

    // Rows are short next to the longest runs, so widen the bracket from the start
    // before halving it: fits(low) and !fits(high) hold throughout.
    qsizetype low = 0;
    int lowWidth = 0;
    qsizetype high = qsizetype(ends.size()) - 1;
    for (qsizetype step = 1; low + step < high; step *= 2) {
        const int width = prefixWidth(metrics, text, ends[low + step]);
        if (width > room) {
            high = low + step;
            break;
        }
        low += step;
        lowWidth = width;
    }
    while (high - low > 1) {
        const qsizetype middle = low + (high - low) / 2;
        const int width = prefixWidth(metrics, text, ends[middle]);
        if (width <= room) {
            low = middle;
            lowWidth = width;
        } else {
            high = middle;
        }
    }
    return {ends[low], lowWidth};
}
