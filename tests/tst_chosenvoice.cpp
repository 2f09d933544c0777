#include "platform/speechdvoice.h"
#include "speech/speaktext.h"
#include "support/failure.h"
#include "support/program.h"
#include "support/soundrecorder.h"
#include "support/soundserver.h"
#include "support/speechdispatcher.h"
#include "support/voicematch.h"
#include "support/whenheard.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

const QStringList bothModules = {u"flite"_s, u"espeak-ng"_s};
const QString sample = u"Hello there, I am a virtual speaking robot."_s;
const QString longText = u"This sentence goes on long enough to be still playing when "
                         "something goes wrong, and then it goes on for a while longer."_s;

std::vector<qint16> sounding(const std::vector<qint16>& samples)
{
    std::vector<qint16> out;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(out),
                 [](qint16 s) { return s != 0; });
    return out;
}

// The samples from `from` to `to` (the end when -1).
Sound part(const std::vector<qint16>& samples, qint64 from, qint64 to = -1)
{
    const auto end =
        to < 0 ? samples.end() : samples.begin() + std::min<qint64>(to, qint64(samples.size()));
    return {{samples.begin() + std::min<qint64>(from, qint64(samples.size())), end},
            SoundRecorder::rate};
}

} // namespace

// The voice the user chose in speech-dispatcher, heard through a private speech-dispatcher
// and the test sound server; each case runs in a process of its own, since the choice is
// read once per run.
class TestChosenVoice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!SoundRecorder::available())
            QSKIP("No test sound server: run the tests through scripts/test");
        if (!SpeechDispatcher::available(bothModules) ||
            QStandardPaths::findExecutable(u"flite"_s).isEmpty())
            QSKIP("speech-dispatcher with its flite and espeak-ng modules, or flite, is missing");
    }

    // What speechd.conf chooses for English, as the server reads it.
    void choiceInTheConfiguration_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("module");
        QTest::newRow("nothing") << QByteArray("# DefaultModule flite\n") << QString();
        QTest::newRow("default") << QByteArray("DefaultModule flite\n") << u"flite"_s;
        QTest::newRow("quoted, last one counts")
            << QByteArray("DefaultModule festival\n  defaultmodule \"flite\"  # mine\n")
            << u"flite"_s;
        QTest::newRow("for the language first")
            << QByteArray("LanguageDefaultModule \"en\" \"festival\"\nDefaultModule flite\n")
            << u"festival"_s;
        QTest::newRow("for another language")
            << QByteArray("LanguageDefaultModule \"de\" \"festival\"\n") << QString();
        QTest::newRow("the engine's own") << QByteArray("DefaultModule espeak-ng\n") << QString();
        QTest::newRow("espeak for the language")
            << QByteArray("DefaultModule flite\nLanguageDefaultModule \"en\" \"espeak\"\n")
            << QString();
        QTest::newRow("unfinished quote") << QByteArray("DefaultModule \"flite") << u"flite"_s;
        QTest::newRow("not text") << QByteArray("\xff\xfe\0DefaultModule\0") << QString();
    }
    void choiceInTheConfiguration()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, module);
        QCOMPARE(chosenSpeechModule(config, u"en"_s), module);
    }

    void chosenModuleReadsLineAndText()
    {
        SpeechDispatcher speechd(u"DefaultModule flite"_s, bothModules);
        QVERIFY(speechd.start());
        ChosenVoices voices;
        SoundRecorder recorder;
        recorder.start();
        Program program;
        Form1->show();
        QTest::qWait(300); // the recorder's own latency
        const qint64 readLine = recorder.samplesSoFar();
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTest::qWait(300);
        const qint64 readText = recorder.samplesSoFar();
        const QStringList lines = {u"The first line."_s, u"And then the second one."_s};
        // Blank lines between paragraphs, which speech-dispatcher takes no message for.
        Form1->Memo1->setPlainText(lines.join(u"\n\n \t\n"_s));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QTest::qWait(300);
        const std::vector<qint16> samples = recorder.stop();

        expectVoice(part(samples, 0, readLine), {u"Welcome."_s}, u"flite"_s);
        expectVoice(part(samples, readLine, readText), {sample}, u"flite"_s);
        expectVoice(part(samples, readText), lines, u"flite"_s);
        QCOMPARE(Form1->Edit2->text(), lines[1]);
    }

    // Whatever else speech-dispatcher would speak with, the embedded engine speaks.
    void espeakNamed() { expectEmbedded(u"DefaultModule espeak-ng"_s, bothModules); }
    void espeakNamedForTheLanguage()
    {
        expectEmbedded(u"DefaultModule flite\nLanguageDefaultModule \"en\" \"espeak-ng\""_s,
                       bothModules);
    }
    void nothingNamed() { expectEmbedded(QString(), bothModules); }
    void chosenModuleMissing() { expectEmbedded(u"DefaultModule flite"_s, {u"espeak-ng"_s}); }

    // A line broken off by speech-dispatcher is heard whole from the embedded engine.
    void serverKilledWhileSpeaking()
    {
        expectSpokenAgain([](SpeechDispatcher& speechd) { speechd.kill(); });
    }
    void moduleKilledWhileSpeaking()
    {
        expectSpokenAgain([](SpeechDispatcher& speechd) { speechd.killModule(u"flite"_s); });
    }
    // A module that makes nothing more is not taken for one that has made the whole line.
    void moduleStoppedWhileSpeaking()
    {
        expectSpokenAgain([](SpeechDispatcher& speechd) { speechd.stopModule(u"flite"_s); });
    }
    // Another program cancels every message, ours among them.
    void cancelledByAnotherProgram()
    {
        expectSpokenAgain(
            [](SpeechDispatcher&) { QProcess::execute(u"spd-say"_s, {u"--cancel"_s}); });
    }
    // A stopped server answers nothing, not even that it took the line.
    void serverStoppedWhileSpeaking()
    {
        expectSpokenAgain([](SpeechDispatcher& speechd) { speechd.stop(); });
    }
    void serverStoppedBeforeALine()
    {
        expectSpokenAgain([](SpeechDispatcher& speechd) { speechd.stop(); }, Before::Line);
    }

    // With the sound server gone, the user is told as the embedded engine tells it, and
    // within the deadlines, not after a wait for an end that never comes.
    void soundServerGone()
    {
        SoundServer sound;
        QVERIFY(sound.start());
        SpeechDispatcher speechd(u"DefaultModule flite"_s, bothModules);
        QVERIFY(speechd.start());
        ChosenVoices voices;
        VoiceHolder holder;
        QString text = u"Welcome."_s;
        SpeakText(text, holder); // connected, and the route works
        sound.kill();
        const auto start = Clock::now();
        text = u"Hello."_s;
        QCOMPARE(failure<EAutomationError>([&] { SpeakText(text, holder); }),
                 u"No audio output device could be opened for speech"_s);
        QVERIFY(Clock::now() - start < std::chrono::seconds(15));
    }

private:
    static void expectVoice(const Sound& heard, const QStringList& texts, const QString& voice)
    {
        const VoiceVerdict verdict = identifyVoice(heard, texts);
        const QString what =
            u"\"%1\": heard as %2 (%3)"_s.arg(texts.join(u' '), verdict.voice, verdict.report);
        QVERIFY2(verdict.voice == voice, qPrintable(what));
        QVERIFY2(verdict.margin > 0.1, qPrintable(what));
    }

    static void expectEmbedded(const QString& config, const QStringList& modules)
    {
        SpeechDispatcher speechd(config, modules);
        QVERIFY(speechd.start());
        ChosenVoices voices;
        SoundRecorder recorder;
        recorder.start();
        VoiceHolder holder;
        QString text = sample;
        SpeakText(text, holder);
        QTest::qWait(300);
        const std::vector<qint16> samples = recorder.stop();
        // The engine's own samples, exactly: its voice and no other.
        const Utterances heard = findUtterances(samples, {sample});
        QVERIFY2(heard.mismatch.isEmpty(), qPrintable(heard.mismatch));
        expectVoice(part(samples, 0), {sample}, u"espeak-ng"_s);
    }

    enum class Before { Line, Middle };

    // `breakIt` breaks speech-dispatcher half a second into the line, or after a line heard
    // and before the next: the line is heard whole from the engine, at once, and meanwhile
    // the program answers the window system, its timers firing all along.
    static void expectSpokenAgain(const std::function<void(SpeechDispatcher&)>& breakIt,
                                  Before before = Before::Middle)
    {
        SpeechDispatcher speechd(u"DefaultModule flite"_s, bothModules);
        QVERIFY(speechd.start());
        ChosenVoices voices;
        VoiceHolder holder;
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SoundRecorder recorder;
        recorder.start();
        qint64 lineFrom = 0;
        if (before == Before::Line) {
            QString greeting = u"Welcome."_s;
            SpeakText(greeting, holder);
            // Until flite's last sound, which may follow its end, has reached the recording.
            for (int i = 0; i < 20 && (i == 0 || recorder.soundAfter(lineFrom)); ++i) {
                lineFrom = recorder.samplesSoFar();
                QTest::qWait(300);
            }
            breakIt(speechd);
        }
        std::vector<Clock::time_point> ticks;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
        ticker.start(50);
        QString text = longText;
        {
            WhenHeard act(recorder, lineFrom, [&] {
                if (before == Before::Middle) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    breakIt(speechd);
                }
            });
            ticks.push_back(Clock::now());
            SpeakText(text, holder);
            ticks.push_back(Clock::now());
            QVERIFY(act.acted());
            // Noticed at once, not waited out: the engine's line takes about five seconds.
            QVERIFY2(ticks.back() - act.actedAt() < std::chrono::seconds(12),
                     "the line was not spoken again at once");
        }
        // Each gap well within the second that a desktop gives a ping.
        Clock::duration longest{};
        for (size_t i = 1; i < ticks.size(); ++i)
            longest = std::max(longest, ticks[i] - ticks[i - 1]);
        QVERIFY2(longest < std::chrono::seconds(1),
                 qPrintable(u"the program did not answer for %1 ms"_s.arg(
                     std::chrono::duration_cast<std::chrono::milliseconds>(longest).count())));
        QTest::qWait(300);
        const std::vector<qint16> recorded = recorder.stop();
        if (before == Before::Line) {
            // The greeting came through flite: had the engine spoken it, the engine's line
            // after it would not be the one rendered below.
            expectVoice(part(recorded, 0, lineFrom), {u"Welcome."_s}, u"flite"_s);
            // The engine's own samples, exactly, and nothing of flite.
            const Sound line = part(recorded, lineFrom);
            const Utterances heard = findUtterances(line.samples, {longText});
            QVERIFY2(heard.mismatch.isEmpty(), qPrintable(heard.mismatch));
            return;
        }
        const std::vector<qint16> samples = sounding(recorded);
        // What flite said before it was cut off, then the whole line in the engine's voice.
        // A server whose module died may still play what it had for a moment, over the
        // engine's first sound; from then on the engine's samples are heard exactly.
        const std::vector<qint16> engine = sounding(engineRendering({longText}).samples);
        const size_t mixed = SoundRecorder::rate / 2;
        QVERIFY(engine.size() > mixed);
        QVERIFY2(samples.size() >= engine.size() + SoundRecorder::rate / 10,
                 "too little was heard for flite's start and the engine's whole line");
        QVERIFY2(std::equal(engine.begin() + qsizetype(mixed), engine.end(),
                            samples.end() - qsizetype(engine.size() - mixed)),
                 "the recording does not end with the line in the engine's voice");
    }
};

QTEST_MAIN(TestChosenVoice)
#include "tst_chosenvoice.moc"
