/*
 * Checks LegacyCodec, which converts between QString and bytes in a named character set. The
 * checks cover round trips through single-byte, double-byte, UTF-8 and stateful sets. On encoding,
 * each character that the set lacks must become '?', and on decoding, each malformed byte must
 * become U+FFFD. Long output must still come out whole. The set used for the locale is chosen from
 * LC_ALL, LC_CTYPE and LANG, with UTF-8 as the fallback.
 */
#include "platform/legacycodec.h"

#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;

class TestLegacyCodec : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("latin-9 euro")
            << QByteArray("ISO-8859-15") << u"caf\u00e9 \u20ac"_s << QByteArray("caf\xe9 \xa4");
        QTest::newRow("cp1252 quotes")
            << QByteArray("CP1252") << u"\u201chi\u201d"_s << QByteArray("\x93hi\x94");
        QTest::newRow("shift-jis") << QByteArray("SHIFT_JIS") << u"a\u65e5b"_s
                                   << QByteArray("a\x93\xfa"
                                                 "b");
        // The astral character is a surrogate pair in the QString and must become one four-byte
        // UTF-8 sequence.
        QTest::newRow("utf-8") << QByteArray("UTF-8") << u"\u00e9\U0001F600"_s
                               << QByteArray("\xc3\xa9\xf0\x9f\x98\x80");
        QTest::newRow("empty") << QByteArray("ISO-8859-1") << QString() << QByteArray();
        // Long enough to be converted in several calls: the shift state holds across them,
        // and the text ends in the set's initial state.
        QTest::newRow("iso-2022-jp, long")
            << QByteArray("ISO-2022-JP") << u"a\u65e5"_s.repeated(300)
            << QByteArray("a\x1b$BF|\x1b(B").repeated(300);
    }
    void roundTrip()
    {
        QFETCH(QByteArray, charset);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        // The same const codec is used for both directions of each row.
        const LegacyCodec codec(charset);
        QCOMPARE(codec.encode(text), bytes);
        QCOMPARE(codec.decode(bytes), text);
    }

    void substitutes_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("outside latin-1")
            << QByteArray("ISO-8859-1") << u"a\u0416b"_s << QByteArray("a?b");
        // The pair is one character the set lacks, so it must become a single '?', not two.
        QTest::newRow("surrogate pair is one character")
            << QByteArray("ISO-8859-1") << u"x\U0001F600y"_s << QByteArray("x?y");
        QTest::newRow("lone surrogate at the end")
            << QByteArray("ISO-8859-1") << u"x"_s + QChar(0xd800) << QByteArray("x?");
        // The pair follows 255 'a's, and it must still come out as exactly one '?' before the 'y'.
        QTest::newRow("pair across the converter's slices")
            << QByteArray("ISO-8859-1") << QString(255, u'a') + u"\U0001F600y"_s
            << QByteArray(255, 'a') + "?y";
    }
    void substitutes()
    {
        QFETCH(QByteArray, charset);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(LegacyCodec(charset).encode(text), bytes);
    }

    void invalidBytesDecodeAsReplacement()
    {
        const QString r(QChar::ReplacementCharacter);
        // A lead byte cut off by the end of input decodes as one replacement character. A byte
        // that cannot start a character is replaced, and decoding goes on with the next byte.
        QCOMPARE(LegacyCodec("SHIFT_JIS").decode("a\x93"), u"a"_s + r);
        QCOMPARE(LegacyCodec("SHIFT_JIS")
                     .decode("\xff"
                             "b"),
                 r + u"b"_s);
        QCOMPARE(LegacyCodec("UTF-8").decode("a\xff"
                                             "b"),
                 u"a"_s + r + u"b"_s);
    }

    void largeTextGrowsTheBuffer()
    {
        // 100,000 characters at two Shift_JIS bytes each give the 200,000 bytes expected below,
        // and decoding them must give back the same text.
        const QString text = u"\u65e5"_s.repeated(100000);
        const LegacyCodec codec("SHIFT_JIS");
        const QByteArray bytes = codec.encode(text);
        QCOMPARE(bytes.size(), 200000);
        QCOMPARE(codec.decode(bytes), text);
    }

    // The locale's set as the environment names it, by the C library's order of the
    // variables (ctest gives the locales of make-locales through LOCPATH).
    void environmentsLocale_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("LANG") << "LANG=ru_RU.KOI8-R"_ba
                              << "KOI8-R"_ba;
        QTest::newRow("LC_CTYPE before LANG") << "LC_CTYPE=de_DE.ISO-8859-1 LANG=ru_RU.KOI8-R"_ba
                                              << "ISO-8859-1"_ba;
        QTest::newRow("LC_ALL before LC_CTYPE")
            << "LC_ALL=ru_RU.KOI8-R LC_CTYPE=de_DE.ISO-8859-1"_ba
            << "KOI8-R"_ba;
        // C, POSIX, no variables at all and a locale the system cannot load all give UTF-8, not
        // the C locale's ASCII set.
        QTest::newRow("C") << "LANG=C"_ba
                           << "UTF-8"_ba;
        QTest::newRow("POSIX") << "LC_ALL=POSIX"_ba
                               << "UTF-8"_ba;
        QTest::newRow("none") << ""_ba
                              << "UTF-8"_ba;
        QTest::newRow("a locale the system lacks") << "LANG=xx_XX.KOI8-R"_ba
                                                   << "UTF-8"_ba;
    }
    void environmentsLocale()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, charset);
        const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
        // The scope guard puts the three variables back however the row ends, so later rows and
        // tests see the environment as it was.
        const QProcessEnvironment saved = QProcessEnvironment::systemEnvironment();
        const auto restore = qScopeGuard([&] {
            for (const char* name : variables) {
                if (saved.contains(QLatin1StringView(name)))
                    qputenv(name, saved.value(QLatin1StringView(name)).toLocal8Bit());
                else
                    qunsetenv(name);
            }
        });
        // All three are cleared first, so only the row's own assignments count.
        for (const char* name : variables)
            qunsetenv(name);
        // Rows hold space-separated NAME=value pairs. A piece with no '=' or with '=' first is
        // skipped, so the empty row sets nothing.
        for (const QByteArray& assignment : environment.split(' ')) {
            if (const qsizetype equals = assignment.indexOf('='); equals > 0)
                qputenv(assignment.left(equals), assignment.mid(equals + 1));
        }
        // ofLocale is given an empty name, and the row expects the set that the variables name.
        QCOMPARE(LegacyCodec::ofLocale("").charset(), charset);
    }
};

QTEST_GUILESS_MAIN(TestLegacyCodec)
#include "tst_legacycodec.moc"
