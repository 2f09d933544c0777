#include "legacycodec.h"

#include <QSysInfo>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace {

constexpr const char* utf16Name()
{
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

// One conversion descriptor for the duration of a call.
class Iconv {
public:
    Iconv(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
    }
    ~Iconv()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    size_t operator()(char** in, size_t* inLeft, char** out, size_t* outLeft)
    {
        return iconv(m_cd, in, inLeft, out, outLeft);
    }
    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

} // namespace

LegacyCodec::LegacyCodec(QByteArray charset)
    : m_charset(std::move(charset))
{
    const QByteArray upper = m_charset.toUpper();
    m_utf8 = upper == "UTF-8" || upper == "UTF8";
}

LegacyCodec LegacyCodec::forLocale()
{
    static const LegacyCodec codec = ofLocale("");
    return codec;
}

LegacyCodec LegacyCodec::ofLocale(const char* name)
{
    // A locale object of its own reads the environment and leaves the process's alone.
    const locale_t locale = newlocale(LC_CTYPE_MASK, name, locale_t());
    const QByteArray charset = locale ? nl_langinfo_l(CODESET, locale) : "";
    if (locale)
        freelocale(locale);
    if (charset.isEmpty() || charset == "ANSI_X3.4-1968" || charset == "ASCII")
        return LegacyCodec("UTF-8");
    return LegacyCodec(charset);
}

QString LegacyCodec::decode(QByteArrayView bytes) const
{
    if (m_utf8)
        return QString::fromUtf8(bytes);
    Iconv cd(utf16Name(), m_charset.constData());
    if (!cd.valid())
        return QString::fromLatin1(bytes);

    // At most one UTF-16 unit per input byte for the sets iconv offers, plus room
    // for surrogate pairs; grown on demand.
    QString result(bytes.size() + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char* begin = reinterpret_cast<char*>(result.data());
    char* out = begin;
    size_t outLeft = size_t(result.size()) * 2;
    while (inLeft > 0) {
        if (cd(&in, &inLeft, &out, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = out - begin;
            result.resize(result.size() * 2);
            begin = reinterpret_cast<char*>(result.data());
            out = begin + used;
            outLeft = size_t(result.size()) * 2 - size_t(used);
            continue;
        }
        // An invalid or incomplete sequence: one replacement character, skip a byte.
        if (outLeft < 2) {
            const qsizetype used = out - begin;
            result.resize(result.size() + 16);
            begin = reinterpret_cast<char*>(result.data());
            out = begin + used;
            outLeft = size_t(result.size()) * 2 - size_t(used);
        }
        const char16_t replacement = QChar::ReplacementCharacter;
        memcpy(out, &replacement, 2);
        out += 2;
        outLeft -= 2;
        ++in;
        --inLeft;
        cd.reset();
    }
    result.resize((out - begin) / 2);
    return result;
}

QByteArray LegacyCodec::encode(QStringView text) const
{
    if (m_utf8)
        return text.toUtf8();
    Iconv cd(m_charset.constData(), utf16Name());
    if (!cd.valid())
        return text.toLatin1();

    QByteArray result(text.size() * 2 + 16, Qt::Uninitialized);
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.data()));
    size_t inLeft = size_t(text.size()) * 2;
    char* out = result.data();
    size_t outLeft = size_t(result.size());
    while (inLeft > 0) {
        if (cd(&in, &inLeft, &out, &outLeft) != size_t(-1))
            break;
        const bool full = errno == E2BIG;
        const qsizetype used = out - result.data();
        if (full || outLeft == 0) {
            result.resize(result.size() * 2);
            out = result.data() + used;
            outLeft = size_t(result.size() - used);
            if (full)
                continue;
        }
        // A character the set cannot hold: "?", then skip it (a whole surrogate pair,
        // or a lone surrogate).
        *out++ = '?';
        --outLeft;
        const auto unit = QChar(*reinterpret_cast<const char16_t*>(in));
        const size_t skip =
            unit.isHighSurrogate() && inLeft >= 4 &&
                    QChar(*reinterpret_cast<const char16_t*>(in + 2)).isLowSurrogate()
                ? 4
                : 2;
        in += skip;
        inLeft -= skip;
        cd.reset();
    }
    result.resize(out - result.data());
    return result;
}
