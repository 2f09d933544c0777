#include "legacycodec.h"

#include <QSysInfo>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace {

const iconv_t noDescriptor = reinterpret_cast<iconv_t>(-1);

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

    bool valid() const { return m_cd != noDescriptor; }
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
    Encoder encoder(*this);
    QByteArray bytes;
    encoder.append(bytes, text);
    encoder.finish(bytes);
    return bytes;
}

LegacyCodec::Encoder::Encoder(const LegacyCodec& codec)
    : m_utf8(codec.m_utf8)
    , m_cd(m_utf8 ? noDescriptor : iconv_open(codec.m_charset.constData(), utf16Name()))
{
}

LegacyCodec::Encoder::~Encoder()
{
    if (m_cd != noDescriptor)
        iconv_close(m_cd);
}

void LegacyCodec::Encoder::append(QByteArray& bytes, QStringView text)
{
    if (m_utf8) {
        bytes += text.toUtf8();
        return;
    }
    if (m_cd == noDescriptor) {
        bytes += text.toLatin1();
        return;
    }
    // At a character that the set cannot hold, glibc converts again all that the call was
    // given up to it; slices of a few hundred units keep that from growing with the text.
    constexpr qsizetype sliceUnits = 256;
    while (!text.isEmpty()) {
        qsizetype take = std::min(text.size(), sliceUnits);
        if (take < text.size() && text[take - 1].isHighSurrogate())
            ++take; // a pair stays in one slice
        char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.data()));
        size_t inLeft = size_t(take) * 2;
        text = text.sliced(take);
        while (!convert(bytes, &in, &inLeft)) {
            // A character the set cannot hold (a whole surrogate pair, or a lone
            // surrogate) becomes the set's own "?", converted like the text so that the
            // shift state stays right.
            const auto unit = QChar(*reinterpret_cast<const char16_t*>(in));
            const size_t skip =
                unit.isHighSurrogate() && inLeft >= 4 &&
                        QChar(*reinterpret_cast<const char16_t*>(in + 2)).isLowSurrogate()
                    ? 4
                    : 2;
            in += skip;
            inLeft -= skip;
            char16_t question = u'?';
            char* substitute = reinterpret_cast<char*>(&question);
            size_t substituteLeft = sizeof question;
            if (!convert(bytes, &substitute, &substituteLeft)) {
                // A set without "?": back to its initial state, then the byte itself.
                convert(bytes, nullptr, nullptr);
                bytes += '?';
            }
        }
    }
}

void LegacyCodec::Encoder::finish(QByteArray& bytes)
{
    if (m_cd != noDescriptor)
        convert(bytes, nullptr, nullptr);
}

// Appends the conversion of `in`, or stops at what the set cannot hold (false), with `in`
// at that character; a null `in` appends what returns the set to its initial state.
bool LegacyCodec::Encoder::convert(QByteArray& bytes, char** in, size_t* inLeft)
{
    qsizetype used = bytes.size();
    bytes.resize(used + (inLeft ? qsizetype(*inLeft) : 0) + 16);
    for (;;) {
        char* out = bytes.data() + used;
        size_t outLeft = size_t(bytes.size() - used);
        const bool converted = iconv(m_cd, in, inLeft, &out, &outLeft) != size_t(-1);
        const bool full = !converted && errno == E2BIG;
        used = out - bytes.constData();
        if (!full) {
            bytes.truncate(used);
            return converted;
        }
        bytes.resize(bytes.size() * 2);
    }
}
