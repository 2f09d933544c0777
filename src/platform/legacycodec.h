#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <iconv.h>

// Converts between UTF-16 and a character set through iconv. The program uses the set
// of the user's locale (forLocale()) for text files without a mark and for printed
// text; the C and POSIX locales count as UTF-8. Decoding never fails (invalid bytes
// become U+FFFD); encoding writes "?" for what the set cannot hold.
class LegacyCodec {
public:
    explicit LegacyCodec(QByteArray charset);
    // The set of the locale that the environment names for character classes (LC_ALL,
    // LC_CTYPE, LANG), found once. The process's own LC_CTYPE is no guide: the toolkit
    // and the engine switch it to UTF-8 as they start, each on its own thread.
    static LegacyCodec forLocale();
    // The set of the named locale ("" for the environment's); UTF-8 for C, POSIX and for
    // a locale that the system does not have, as the C library then uses C.
    static LegacyCodec ofLocale(const char* name);

    const QByteArray& charset() const { return m_charset; }
    bool isUtf8() const { return m_utf8; }

    QString decode(QByteArrayView bytes) const;
    QByteArray encode(QStringView text) const;

    // Encodes a text given in pieces as encode() encodes the whole: a stateful set's shift
    // state (ISO-2022-JP, UTF-7) carries from one piece to the next, and finish() returns
    // to the initial state, as a file in such a set must end.
    class Encoder {
    public:
        explicit Encoder(const LegacyCodec& codec);
        ~Encoder();
        Encoder(const Encoder&) = delete;
        Encoder& operator=(const Encoder&) = delete;

        void append(QByteArray& bytes, QStringView text);
        void finish(QByteArray& bytes);

    private:
        bool convert(QByteArray& bytes, char** in, size_t* inLeft);

        bool m_utf8;
        iconv_t m_cd;
    };

private:
    QByteArray m_charset;
    bool m_utf8;
};
