/*
 * Builds a repeatable text of roughly `size` characters for the benchmarks, drawing words at
 * random from a fixed list into paragraphs joined by line breaks. A size of 0 gives an empty
 * string.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <random>

// Paragraphs of 300 to 800 characters of words, separated by line breaks.
inline QString prose(qsizetype size)
{
    using namespace Qt::StringLiterals;
    static const QStringList words = {
        u"the"_s,    u"reader"_s,  u"window"_s, u"speaks"_s,    u"every"_s,   u"line"_s,
        u"of"_s,     u"a"_s,       u"long"_s,   u"paragraph"_s, u"aloud"_s,   u"while"_s,
        u"quiet"_s,  u"evening"_s, u"rain"_s,   u"falls"_s,     u"on"_s,      u"distant"_s,
        u"hills"_s,  u"and"_s,     u"rivers"_s, u"carry"_s,     u"stories"_s, u"to"_s,
        u"sea"_s,    u"through"_s, u"green"_s,  u"valleys"_s,   u"under"_s,   u"grey"_s,
        u"clouds"_s, u"slowly"_s};
    // The fixed seed makes every call with the same size return the same text.
    std::mt19937 random(42);
    QString text;
    // The last paragraph can run past `size` by up to about 800 characters.
    text.reserve(size + 800);
    while (text.size() < size) {
        const qsizetype end = text.size() + std::uniform_int_distribution(300, 800)(random);
        bool sentenceStart = true;
        while (text.size() < end) {
            QString word =
                words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(random)];
            if (sentenceStart)
                word[0] = word[0].toUpper();
            // About one word in ten ends a sentence with ". " and capitalises the next.
            sentenceStart = std::uniform_int_distribution(0, 9)(random) == 0;
            text += word + (sentenceStart ? u". "_s : u" "_s);
        }
        // Drops the trailing space, leaving a period where the last word ended a sentence.
        text.chop(1);
        text += u'\n';
    }
    // Removes the final line break, so the text ends without one.
    text.chop(1);
    return text;
}
