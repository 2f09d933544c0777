#include "platform/audiooutput.h"
#include "platform/espeakvoice.h"
#include "speech/speaktext.h"
#include "support/failure.h"
#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/soundrecorder.h"
#include "support/soundserver.h"
#include "support/whenheard.h"

#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

const QString noAudio = u"No audio output device could be opened for speech"_s;
// Long enough to be still playing when the test does something to the server.
const QString longText = u"This sentence goes on long enough to be still playing when the sound "
                         "server goes away, and then it goes on for a while longer."_s;

// From the first to the last sound of a recording, in seconds. The server of these tests
// resamples, and the engine's state carries over from the utterances broken off before,
// so the length is compared rather than the samples: a text heard twice or cut short is
// far from the engine's own length.
double soundSeconds(const std::vector<qint16>& samples)
{
    const auto loud = [](qint16 sample) { return sample != 0; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return 0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return double(last - first) / SoundRecorder::rate;
}

} // namespace

// The real engine, speaking to a sound server of the test's own that goes away, comes
// back and stalls.
class TestSoundServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!m_server.start())
            QSKIP("No pulseaudio to start a private sound server with");
        m_voice = registerEspeakVoice();
    }

    void speaksAgainOnceTheServerIsBack_data()
    {
        QTest::addColumn<bool>("whileSpeaking");
        QTest::newRow("killed while speaking") << true;
        QTest::newRow("killed while idle") << false;
    }
    void speaksAgainOnceTheServerIsBack()
    {
        QFETCH(bool, whileSpeaking);
        QVERIFY(m_server.start());
        expectHeard(u"First."_s); // leaves the connection open
        if (whileSpeaking) {
            SoundRecorder recorder;
            recorder.start();
            WhenHeard kill(recorder, 0, [this] { m_server.kill(); });
            VoiceHolder holder;
            QString text = longText;
            QCOMPARE(failure<EAutomationError>([&] { SpeakText(text, holder); }), noAudio);
            QVERIFY(kill.acted());
            recorder.stop();
            // The loss is noticed at once, not waited out as a stall.
            const auto failedAfter = Clock::now() - kill.actedAt();
            QVERIFY2(
                failedAfter < AudioOutput::stallLimit,
                qPrintable(u"failed %1 ms after the server was killed"_s.arg(
                    std::chrono::duration_cast<std::chrono::milliseconds>(failedAfter).count())));
        } else {
            m_server.kill();
        }
        // The same socket, a new server.
        QVERIFY(m_server.start());
        expectHeard(u"Back again."_s);
    }

    void stalledServerFailsThenSpeaksAgain()
    {
        QVERIFY(m_server.start());
        SoundRecorder recorder;
        recorder.start();
        {
            WhenHeard stall(recorder, 0, [this] { m_server.stall(); });
            VoiceHolder holder;
            QString text = longText;
            QCOMPARE(failure<EAutomationError>([&] { SpeakText(text, holder); }), noAudio);
            QVERIFY(stall.acted());
        }
        m_server.resume();
        recorder.stop();
        expectHeard(u"Resumed."_s);
    }

    // As the user meets it: the server killed during line 2 of a Read Text.
    void readTextStopsAtTheLineTheServerWasLostOn()
    {
        QVERIFY(m_server.start());
        Program program;
        Form1->show();
        Form1->Memo1->setWordWrap(false);
        const QStringList lines = {u"One."_s,  longText,   u"Three."_s,
                                   u"Four."_s, u"Five."_s, u"Six."_s};
        Form1->Memo1->setPlainText(lines.join(u'\n'));

        // The engine's voice, watched by a class that has the server killed once line 2
        // is heard.
        SoundRecorder recorder;
        recorder.start();
        std::optional<WhenHeard> kill;
        int calls = 0;
        const CLSID engineClass = m_voice->clsid();
        ClassRegistration watched(u"SAPI.SpVoice"_s, [&](DispatchPtr& object) {
            if (++calls == 2)
                kill.emplace(recorder, recorder.samplesSoFar(), [this] { m_server.kill(); });
            return CoCreateInstance(engineClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                    &object);
        });
        ModalWatcher watcher;
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        recorder.stop();

        QCOMPARE(calls, 2);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, noAudio + u'.');
        QCOMPARE(Form1->Edit2->text(), lines[1]);

        // With the server still gone, Exit reports it too and the window stays open.
        QTest::mouseClick(Form1->Button7, Qt::LeftButton);
        QCOMPARE(watcher.boxes.size(), 2);
        QCOMPARE(watcher.boxes[1].text, noAudio + u'.');
        QVERIFY(Form1->isVisible());
    }

private:
    // Speaks through the engine and checks that the text was heard, as long as the
    // engine makes it.
    void expectHeard(const QString& spoken)
    {
        SoundRecorder recorder;
        recorder.start();
        VoiceHolder holder;
        QString text = spoken;
        SpeakText(text, holder);
        QTest::qWait(200); // the recorder's own latency
        const double heard = soundSeconds(recorder.stop());
        const std::vector<std::vector<qint16>> rendered = synthesised({spoken});
        QCOMPARE(rendered.size(), size_t(1));
        const double expected = soundSeconds(rendered[0]);
        QVERIFY2(qAbs(heard - expected) <= 0.15 * expected,
                 qPrintable(u"\"%1\": heard %2 s, synthesised %3 s"_s.arg(spoken).arg(heard).arg(
                     expected)));
    }

    SoundServer m_server;
    std::unique_ptr<ClassRegistration> m_voice;
};

QTEST_MAIN(TestSoundServer)
#include "tst_soundserver.moc"
