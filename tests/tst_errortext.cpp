/*
 * Checks how error messages are made ready to show. A final full stop is added only after certain
 * last characters. An EAbort is shown as nothing at all. For an exception that wraps others
 * through std::throw_with_nested, the innermost non-empty message is the one shown. A start-up
 * report has a fixed two-line form with CR LF breaks.
 */
#include "platform/exception.h"
#include "shell/errortext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestErrorText : public QObject {
    Q_OBJECT

private slots:
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The rows expect a stop after a letter, a digit, '?', '/', a non-ASCII letter or a low
        // surrogate, and none after '.', a quotation mark, '-', '!', a blank, a line break or ')'.
        QTest::newRow("letter") << u"Disk full"_s << u"Disk full."_s;
        QTest::newRow("digit") << u"Code 5"_s << u"Code 5."_s;
        QTest::newRow("question mark") << u"Why?"_s << u"Why?."_s;
        QTest::newRow("slash comes after the stop") << u"a/"_s << u"a/."_s;
        QTest::newRow("full stop") << u"Done."_s << u"Done."_s;
        QTest::newRow("quotation mark")
            << u"ProgID: \"SAPI.SpVoice\""_s << u"ProgID: \"SAPI.SpVoice\""_s;
        QTest::newRow("hyphen") << u"a -"_s << u"a -"_s;
        QTest::newRow("exclamation") << u"Stop!"_s << u"Stop!"_s;
        QTest::newRow("blank") << u"a "_s << u"a "_s;
        QTest::newRow("line break") << u"a\r\n"_s << u"a\r\n"_s;
        QTest::newRow("closing parenthesis") << u"(a)"_s << u"(a)"_s;
        QTest::newRow("non-ASCII letter") << u"caf\u00e9"_s << u"caf\u00e9."_s;
        QTest::newRow("low surrogate last") << u"smile \U0001F600"_s << u"smile \U0001F600."_s;
        // Empty text stays empty: no lone stop is added to it.
        QTest::newRow("empty") << QString() << QString();
    }
    void fullStopRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(withFinalFullStop(text), shown);
    }

    void silentAbort()
    {
        // An EAbort yields no text at all, an empty optional, while a plain Exception's message
        // comes back with its stop.
        QVERIFY(!errorDisplayText(EAbort(u"ignored"_s)));
        QCOMPARE(errorDisplayText(Exception(u"shown"_s)), u"shown."_s);
    }

    void innermostNonEmptyMessage()
    {
        // Runs inner(), wraps whatever it throws in an Exception carrying outer, and returns the
        // display text of that outer exception, or no text if nothing was thrown.
        const auto nested = [](const std::function<void()>& inner, const QString& outer) {
            try {
                try {
                    inner();
                } catch (...) {
                    std::throw_with_nested(Exception(outer));
                }
            } catch (const std::exception& error) {
                return errorDisplayText(error);
            }
            return std::optional<QString>();
        };
        QCOMPARE(nested([] { throw Exception(u"inner"_s); }, u"outer"_s), u"inner."_s);
        // An empty innermost message is passed over, and the next one out is shown instead.
        QCOMPARE(nested([] { throw Exception(QString()); }, u"outer"_s), u"outer."_s);
        const auto twoDeep = nested(
            [] {
                try {
                    throw Exception(u"deepest"_s);
                } catch (...) {
                    std::throw_with_nested(Exception(u"middle"_s));
                }
            },
            u"outer"_s);
        // Through two levels of nesting, the deepest message still wins over both outer ones.
        QCOMPARE(twoDeep, u"deepest."_s);
    }

    void startupReport()
    {
        try {
            throw EAbort(u"Cannot read the window layout"_s);
        } catch (const std::exception& error) {
            const QString text = startupErrorText(error);
            // The first line names the class, the test's module and an upper-case hexadecimal
            // address of 8 to 16 digits. The second line is the message with its stop, and each
            // line ends in CR LF.
            const QRegularExpression form(
                u"^Exception EAbort in module tst_errortext at [0-9A-F]{8,16}\\.\\r\\n"
                "Cannot read the window layout\\.\\r\\n$"_s);
            QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
        }
        try {
            throw Exception(u"Ends with a stop."_s);
        } catch (const std::exception& error) {
            // A message that already ends with a stop gets no second one.
            QVERIFY(startupErrorText(error).endsWith(u"\r\nEnds with a stop.\r\n"_s));
        }
    }
};

QTEST_GUILESS_MAIN(TestErrorText)
#include "tst_errortext.moc"
