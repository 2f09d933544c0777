#include "controls/memo.h"
#include "platform/espeakvoice.h"
#include "platform/legacycodec.h"
#include "platform/systemtext.h"
#include "printer/currentprinter.h"
#include "printing/printlines.h"
#include "speech/speaktext.h"
#include "support/files.h"
#include "support/printjobs.h"
#include "support/soundrecorder.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <clocale>
#include <locale.h>

using namespace Qt::StringLiterals;

namespace {

// A locale whose character set is not UTF-8, as the environment names it, with what the
// program must make of it.
struct LocaleCase {
    const char* name;
    QByteArray charset;
    QByteArray line; // a line of text in that set, without its break
    QString text;    // the same line
    QString voice;   // the language of the engine's voice for it
    QString noSuchFile;
    QString outside; // a character that the set lacks
};

const LocaleCase localeCases[] = {
    {"ru_RU.KOI8-R", "KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2", u"Привет, мир"_s, u"ru"_s,
     u"Нет такого файла или каталога"_s, u"é"_s},
    {"de_DE.ISO-8859-1", "ISO-8859-1",
     "Gr\xfc\xdf"
     "e aus K\xf6ln",
     u"Grüße aus Köln"_s, u"de"_s, u"Datei oder Verzeichnis nicht gefunden"_s, u"€"_s},
};

// The locale that the environment names for character classes, as the C library reads it.
QByteArray environmentLocale()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const QByteArray value = qgetenv(variable); !value.isEmpty())
            return value;
    }
    return {};
}

// Every byte that a text file of the set may hold, NUL and the breaks aside: the sets here
// give each of them a character of its own.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int byte = 0x01; byte <= 0xff; ++byte) {
        if (byte != '\r' && byte != '\n')
            bytes += char(byte);
    }
    return bytes;
}

} // namespace

// The program's start-up with a locale whose character set is not UTF-8 (ctest runs it in
// ru_RU.KOI8-R and in de_DE.ISO-8859-1, made by make-locales): the engine starts on a thread
// of its own from the first line of main(), as the program starts it, while the toolkit
// starts. Qt 6.8 switches LC_CTYPE to UTF-8 as its application object starts, Qt 6.4 leaves
// the environment's, and the engine switches it to UTF-8 as it starts; here the switch is
// made at each of those moments on every release. Whatever the process's LC_CTYPE, files
// without a mark are read and written, and text printed, in the locale's set, the voice
// speaks the locale's language and the system's error texts come in it.
class TestEnginePrepare : public QObject {
    Q_OBJECT

public:
    explicit TestEnginePrepare(QByteArray charsetWhileStarting)
        : m_charsetWhileStarting(std::move(charsetWhileStarting))
    {
    }

private slots:
    void initTestCase()
    {
        if (!SoundRecorder::available() || !PrintJobs::available())
            QSKIP("No test sound or print server: run the tests through scripts/test");
        const QByteArray name = environmentLocale();
        for (const LocaleCase& known : localeCases) {
            if (name == known.name)
                m_case = &known;
        }
        QVERIFY2(m_case, "run in a locale of localeCases: " + name);
        const locale_t locale = newlocale(LC_ALL_MASK, m_case->name, locale_t());
        QVERIFY2(locale, "the locale is not there (make-locales makes it): " + name);
        freelocale(locale);
        QVERIFY(m_dir.isValid());
    }

    void charsetIsTheLocalesWhileTheEngineStarts()
    {
        QCOMPARE(m_charsetWhileStarting, m_case->charset);
    }

    // The first utterance, where the program greets, in the voice for the locale's language.
    void firstUtteranceIsInTheLocalesLanguage()
    {
        SoundRecorder recorder;
        recorder.start();
        VoiceHolder holder;
        QString text = m_case->text;
        SpeakText(text, holder);
        QTest::qWait(400); // anything still playing would land here
        const Utterances heard = findUtterances(recorder.stop(), {m_case->text}, {}, m_case->voice);
        QVERIFY2(heard.mismatch.isEmpty(), qPrintable(heard.mismatch));
        QCOMPARE(LegacyCodec::forLocale().charset(), m_case->charset);
    }

    // The engine has started: from here on, a switch of the process's LC_CTYPE comes after
    // whatever it does to it.
    void loadAndSaveKeepEveryByte_data() { processCTypes(); }
    void loadAndSaveKeepEveryByte()
    {
        QFETCH(QByteArray, processCType);
        QVERIFY(setlocale(LC_CTYPE, processCType.constData()));
        const QByteArray file = m_case->line + "\r\n" + everyByte() + "\r\n";
        const QString path = m_dir.filePath(u"in.txt"_s);
        put(path, file);
        Memo memo(nullptr);
        memo.setWordWrap(false);
        memo.Lines.LoadFromFile(path);
        QCOMPARE(memo.Lines[0], m_case->text);
        QCOMPARE(memo.Lines.Count().wait(), 2);
        const QString saved = m_dir.filePath(u"saved.txt"_s);
        memo.Lines.SaveToFile(saved);
        QCOMPARE(contents(saved), file);

        // Before any Load, Save writes the locale's set too.
        Memo fresh(nullptr);
        fresh.replaceText(m_case->text);
        fresh.Lines.SaveToFile(saved);
        QCOMPARE(contents(saved), m_case->line);
    }

    // What the set lacks prints as "?", as it is converted to the set.
    void printedPageHoldsTheText_data() { processCTypes(); }
    void printedPageHoldsTheText()
    {
        QFETCH(QByteArray, processCType);
        QVERIFY(setlocale(LC_CTYPE, processCType.constData()));
        PrintJobs jobs;
        Memo memo(nullptr);
        memo.replaceText(m_case->text + u' ' + m_case->outside);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(11);
        printDocument(CurrentPrinter::instance(), memo.Lines, font, 96, Qt::black);
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(PrintJobs::pageText(pdf, 1).split(u'\n', Qt::SkipEmptyParts).first(),
                 m_case->text + u" ?"_s);
    }

    void systemTextIsInTheLocalesLanguage_data() { processCTypes(); }
    void systemTextIsInTheLocalesLanguage()
    {
        QFETCH(QByteArray, processCType);
        QVERIFY(setlocale(LC_CTYPE, processCType.constData()));
        QCOMPARE(errnoText(ENOENT), m_case->noSuchFile);
    }

private:
    // The process's LC_CTYPE as each release leaves it after start-up.
    static void processCTypes()
    {
        QTest::addColumn<QByteArray>("processCType");
        QTest::newRow("UTF-8, Qt 6.8's switch coming last") << "C.UTF-8"_ba;
        QTest::newRow("the environment's, as Qt 6.4 leaves it") << ""_ba;
    }

    QByteArray m_charsetWhileStarting;
    const LocaleCase* m_case = nullptr;
    QTemporaryDir m_dir;
    std::unique_ptr<ClassRegistration> m_voice = registerEspeakVoice();
};

int main(int argc, char** argv)
{
    startEspeakEngineAhead();
    // Qt 6.8's switch, made here as its application object starts while the engine starts.
    setlocale(LC_CTYPE, "C.UTF-8");
    const QByteArray charset = LegacyCodec::forLocale().charset();
    QApplication application(argc, argv);
    // The greeting's voice object, made first thing as the program makes it, waits for the
    // engine's start to end. Until then the starting thread and the threads of the sound
    // server's client read the environment, which qExec() writes (QT_QTESTLIB_RUNNING).
    {
        const auto voice = registerEspeakVoice();
        DispatchPtr greetingVoice;
        if (FAILED(createVoiceObject(&greetingVoice)))
            qFatal("The engine's voice could not be made");
    }
    TestEnginePrepare test(charset);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_engineprepare.moc"
