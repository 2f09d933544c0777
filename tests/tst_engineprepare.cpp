#include "platform/espeakvoice.h"
#include "speech/speaktext.h"
#include "support/soundrecorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <clocale>
#include <langinfo.h>

using namespace Qt::StringLiterals;

// The engine started on a thread of its own from the first line of main(), as the
// program starts it, with the locale of the environment (ctest sets LC_ALL=C): this
// thread's character set stays while the engine starts, the program's locale is the same
// once it has started, and the greeting is heard.
class TestEnginePrepare : public QObject {
    Q_OBJECT

public:
    explicit TestEnginePrepare(QSet<QByteArray> codesetsWhilePreparing)
        : m_codesetsWhilePreparing(std::move(codesetsWhilePreparing))
    {
    }

private slots:
    void initTestCase()
    {
        if (!SoundRecorder::available())
            QSKIP("No test sound server: run the tests through scripts/test");
    }

    void thisThreadKeepsItsCharacterSetWhileTheEngineStarts()
    {
        QCOMPARE(m_codesetsWhilePreparing, QSet<QByteArray>{"ANSI_X3.4-1968"});
    }

    void greetingIsHeardAndTheProgramsLocaleIsKept()
    {
        SoundRecorder recorder;
        recorder.start();
        const auto voice = registerEspeakVoice();
        VoiceHolder holder;
        SpeakText(u"Welcome.", holder);
        const QByteArray ctype = setlocale(LC_CTYPE, nullptr);
        const QByteArray codeset = nl_langinfo(CODESET);
        QTest::qWait(400); // anything still playing would land here
        const Utterances heard = findUtterances(recorder.stop(), {u"Welcome."_s});
        QVERIFY2(heard.mismatch.isEmpty(), qPrintable(heard.mismatch));
        QCOMPARE(ctype, "C");
        QCOMPARE(codeset, "ANSI_X3.4-1968");
    }

private:
    QSet<QByteArray> m_codesetsWhilePreparing;
};

int main(int argc, char** argv)
{
    startEspeakEngineAhead();
    // The engine switches the process's character classes to UTF-8 for a while as it
    // starts: whatever this thread reads meanwhile must be the program's.
    QSet<QByteArray> codesets;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200)
        codesets.insert(nl_langinfo(CODESET));
    QApplication application(argc, argv);
    // The greeting's voice object, made first thing as the program makes it, waits for the
    // engine's start to end. Until then the starting thread and the threads of the sound
    // server's client read the environment, which qExec() writes (QT_QTESTLIB_RUNNING).
    const auto voice = registerEspeakVoice();
    DispatchPtr greetingVoice;
    if (FAILED(createVoiceObject(&greetingVoice)))
        qFatal("The engine's voice could not be made");
    TestEnginePrepare test(std::move(codesets));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_engineprepare.moc"
