#include "platform/espeakvoice.h"
#include "speech/speaktext.h"
#include "support/program.h"
#include "support/soundrecorder.h"

#include <QTest>
#include <utility>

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

    void welcomeIsHeardBeforeSpeakTextReturns()
    {
        const auto voice = registerEspeakVoice();
        SoundRecorder recorder;
        recorder.start();
        VoiceHolder holder;
        QString text = u"Welcome."_s;
        SpeakText(text, holder);
        const QStringList before = std::exchange(m_spoken, m_spoken + QStringList{text});
        const qint64 returnedAt = recorder.samplesSoFar();
        QTest::qWait(400); // anything still playing would land here
        const std::vector<qint16> samples = recorder.stop();

        // Exactly the engine's sound for the text, and all of it in before SpeakText
        // returned (allowing for the recorder's own latency).
        const Utterances heard = findUtterances(samples, {text}, before);
        QVERIFY2(heard.mismatch.isEmpty(), qPrintable(heard.mismatch));
        QVERIFY2(heard.spans[0].end <= returnedAt + SoundRecorder::rate / 10,
                 qPrintable(
                     u"sound ended at sample %1, SpeakText returned at %2"_s.arg(heard.spans[0].end)
                         .arg(returnedAt)));
        QCOMPARE(text, u"Welcome."_s);
    }

    void readTextGivesEachLineOnceInOrder()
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
        m_spoken << u"Welcome."_s;
        const QStringList before = std::exchange(m_spoken, m_spoken + lines);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QTest::qWait(300);
        const std::vector<qint16> samples = recorder.stop();

        QCOMPARE(spans.size(), size_t(3));
        // The engine's sound for each line, in order, and nothing else.
        const Utterances heard = findUtterances(samples, lines, before);
        QVERIFY2(heard.mismatch.isEmpty(), qPrintable(heard.mismatch));
        for (size_t i = 0; i < 3; ++i) {
            QVERIFY(i == 0 || spans[i].first >= spans[i - 1].second);
            // Line i is heard within its own call: not before it began, and played out
            // before it returned (the recorder gets the sound up to 100 ms late).
            QVERIFY2(
                heard.spans[i].start >= spans[i].first &&
                    heard.spans[i].end <= spans[i].second + SoundRecorder::rate / 10,
                qPrintable(u"line %1 heard from sample %2 to %3, called from %4 to %5"_s.arg(int(i))
                               .arg(heard.spans[i].start)
                               .arg(heard.spans[i].end)
                               .arg(spans[i].first)
                               .arg(spans[i].second)));
        }
    }

private:
    QStringList m_spoken; // what the engine has said in this process, in order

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
