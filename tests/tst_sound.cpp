#include "platform/espeakvoice.h"
#include "speech/speaktext.h"
#include "support/program.h"
#include "support/soundrecorder.h"

#include <QTest>
#include <clocale>
#include <langinfo.h>

using namespace Qt::StringLiterals;

// The real engine, heard through a real sound server.
class TestSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!SoundRecorder::available())
            QSKIP("No test sound server: run the tests through scripts/test");
    }

    // First, as the engine starts once per process: starting it leaves the program's
    // locale, and so the character set files without a mark are read in, as it was.
    void engineKeepsTheProgramsLocale()
    {
        const QByteArray programCType = setlocale(LC_CTYPE, "C");
        const auto voice = registerEspeakVoice();
        VoiceHolder holder;
        QString text = u"Locale."_s;
        SpeakText(text, holder);
        const QByteArray ctype = setlocale(LC_CTYPE, nullptr);
        const QByteArray codeset = nl_langinfo(CODESET);
        setlocale(LC_CTYPE, programCType.constData());
        QCOMPARE(ctype, "C");
        QCOMPARE(codeset, "ANSI_X3.4-1968");
    }

    void welcomeIsHeardBeforeSpeakTextReturns()
    {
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

    void readTextGivesOneBurstPerLineInOrder()
    {
        // The engine's voice, watched by a class that notes where in the recording each
        // line's speaking began and ended.
        const auto engine = registerEspeakVoice();
        SoundRecorder recorder;
        std::vector<std::pair<qint64, qint64>> spans;
        const CLSID engineClass = engine->clsid();
        ClassRegistration timed(u"SAPI.SpVoice"_s, [&](DispatchPtr& object) {
            DispatchPtr inner;
            const HRESULT hr =
                CoCreateInstance(engineClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &inner);
            if (SUCCEEDED(hr))
                object = std::make_unique<TimedVoice>(std::move(inner), recorder, spans);
            return hr;
        });
        Program program;
        Form1->show();
        const QStringList lines = {u"One."_s, u"Ninety nine."_s, u"Two."_s};
        Form1->Memo1->setPlainText(lines.join(u'\n'));
        recorder.start();
        spans.clear(); // the greeting's
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QTest::qWait(300);
        const std::vector<qint16> samples = recorder.stop();

        QCOMPARE(spans.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            QVERIFY(i == 0 || spans[i].first >= spans[i - 1].second);
            // Line i is heard within its own call, and only there. The recorder gets the
            // sound a little late, so the window starts 20 ms into the call, which is still
            // the engine's leading silence, and runs on 100 ms after the last line.
            const qint64 from = spans[i].first + SoundRecorder::rate / 50;
            const qint64 to = qMin<qint64>(i + 1 < 3 ? spans[i + 1].first
                                                     : spans[i].second + SoundRecorder::rate / 10,
                                           qint64(samples.size()));
            const std::vector<qint16> part(samples.begin() + from, samples.begin() + to);
            const auto heard = bursts(part, int(to - from));
            QCOMPARE(heard.size(), size_t(1));
            const auto expected = bursts(synthesised(lines[i]), SoundRecorder::rate);
            QVERIFY2(qAbs(heard[0].seconds() - expected[0].seconds()) <=
                         0.15 * expected[0].seconds(),
                     qPrintable(u"line %1: heard %2 s, synthesised %3 s"_s.arg(int(i))
                                    .arg(heard[0].seconds())
                                    .arg(expected[0].seconds())));
        }
    }

private:
    class TimedVoice final : public IDispatch {
    public:
        TimedVoice(DispatchPtr inner, SoundRecorder& recorder,
                   std::vector<std::pair<qint64, qint64>>& spans)
            : m_inner(std::move(inner))
            , m_recorder(recorder)
            , m_spans(spans)
        {
        }
        HRESULT GetIDsOfNames(const IID& riid, const QString* names, unsigned count, LCID lcid,
                              DISPID* ids) override
        {
            return m_inner->GetIDsOfNames(riid, names, count, lcid, ids);
        }
        HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, unsigned short flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                       unsigned* argErr) override
        {
            const qint64 start = m_recorder.samplesSoFar();
            const HRESULT hr =
                m_inner->Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
            m_spans.emplace_back(start, m_recorder.samplesSoFar());
            return hr;
        }

    private:
        DispatchPtr m_inner;
        SoundRecorder& m_recorder;
        std::vector<std::pair<qint64, qint64>>& m_spans;
    };
};

QTEST_MAIN(TestSound)
#include "tst_sound.moc"
