#pragma once

#include <QString>
#include <QStringList>

// Every Unicode scalar value but NUL, CR and LF, in order, 64 to a line; with
// `loneSurrogates`, lines follow that hold each surrogate code unit on its own, each
// after and before a blank, as only a UTF-16 file can hold them.
inline QStringList everyCharacterLines(bool loneSurrogates)
{
    QStringList lines;
    QString line;
    int inLine = 0;
    const auto add = [&](QStringView character) {
        line += character;
        if (++inLine == 64) {
            lines << line;
            line.clear();
            inLine = 0;
        }
    };
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c != u'\r' && c != u'\n' && !QChar::isSurrogate(c))
            add(QChar::fromUcs4(c));
    }
    for (char16_t unit = 0xD800; loneSurrogates && unit <= 0xDFFF; ++unit)
        add(QString(QChar(unit)) + u' ');
    if (!line.isEmpty())
        lines << line;
    return lines;
}
