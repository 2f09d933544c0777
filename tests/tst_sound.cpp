#include "platform/espeakvoice.h"
#include "speech/speaktext.h"
#include "support/soundrecorder.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The real engine, heard through a real sound server.
class TestSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!SoundRecorder::available())
            QSKIP("No test sound server: run the tests through scripts/test");
    }

    void welcomeIsHeardBeforeSpeakTextReturns() {
        const auto voice = registerEspeakVoice();
        SoundRecorder recorder;
        recorder.start();
        VoiceHolder holder;
        QString text = u"Welcome."_s;
        SpeakText(text, holder);
        const qint64 returnedAt = recorder.samplesSoFar();
        QTest::qWait(400); // anything still playing would land here
        const std::vector<qint16> samples = recorder.stop();

        const auto heard = bursts(samples);
        QCOMPARE(heard.size(), size_t(1));
        const auto expected = bursts(synthesised(text));
        QCOMPARE(expected.size(), size_t(1));
        const double length = heard[0].seconds();
        const double expectedLength = expected[0].seconds();
        QVERIFY2(qAbs(length - expectedLength) <= 0.15 * expectedLength,
                 qPrintable(u"heard %1 s, synthesised %2 s"_s.arg(length).arg(expectedLength)));
        // The whole utterance was in before SpeakText returned (allowing for the
        // recorder's own latency).
        QVERIFY2(
            heard[0].end <= returnedAt + SoundRecorder::rate / 10,
            qPrintable(u"sound ended at sample %1, SpeakText returned at %2"_s.arg(heard[0].end)
                           .arg(returnedAt)));
        QCOMPARE(text, u"Welcome."_s);
    }
};

QTEST_GUILESS_MAIN(TestSound)
#include "tst_sound.moc"
