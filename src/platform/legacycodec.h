#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Converts between UTF-16 and a character set through iconv. The program uses the set
// of the user's locale (forLocale()) for text files without a mark and for printed
// text; the C and POSIX locales count as UTF-8. Decoding never fails (invalid bytes
// become U+FFFD); encoding writes "?" for what the set cannot hold.
class LegacyCodec {
public:
    explicit LegacyCodec(QByteArray charset);
    static LegacyCodec forLocale();

    const QByteArray& charset() const { return m_charset; }
    bool isUtf8() const { return m_utf8; }

    QString decode(QByteArrayView bytes) const;
    QByteArray encode(QStringView text) const;

private:
    QByteArray m_charset;
    bool m_utf8;
};
