#include "platform/legacycodec.h"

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
        QTest::newRow("surrogate pair is one character")
            << QByteArray("ISO-8859-1") << u"x\U0001F600y"_s << QByteArray("x?y");
        QTest::newRow("lone surrogate at the end")
            << QByteArray("ISO-8859-1") << u"x"_s + QChar(0xd800) << QByteArray("x?");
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
        const QString text = u"\u65e5"_s.repeated(100000);
        const LegacyCodec codec("SHIFT_JIS");
        const QByteArray bytes = codec.encode(text);
        QCOMPARE(bytes.size(), 200000);
        QCOMPARE(codec.decode(bytes), text);
    }

    void cLocaleCountsAsUtf8()
    {
        const QByteArray saved = setlocale(LC_ALL, nullptr);
        setlocale(LC_ALL, "C");
        const bool utf8 = LegacyCodec::forLocale().isUtf8();
        setlocale(LC_ALL, saved.constData());
        QVERIFY(utf8);
    }
};

QTEST_GUILESS_MAIN(TestLegacyCodec)
#include "tst_legacycodec.moc"
