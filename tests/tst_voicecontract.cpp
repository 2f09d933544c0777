#include "platform/espeakvoice.h"
#include "support/recordingvoice.h"
#include "support/soundrecorder.h"
#include "support/speechdispatcher.h"

#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The private speech-dispatcher, flite chosen, that the chosen voice speaks through: one for
// the whole run, since the program reads the choice once per process. Null without one.
std::unique_ptr<SpeechDispatcher> speechd;

// The voice classes that may stand under "SAPI.SpVoice", each registered for as long as
// what its entry returns lives (null when it cannot be). Another voice class is one more
// entry; with `speaks`, its calls that are taken play through the test sound server.
struct VoiceClass {
    const char* name;
    std::function<std::shared_ptr<void>()> registration;
    bool speaks;
};
const VoiceClass voiceClasses[] = {
    {"recording", [] { return std::make_shared<RecordingVoice>(); }, false},
    {"engine", [] { return std::shared_ptr<void>(registerEspeakVoice()); }, true},
    {"chosen",
     [] { return speechd ? std::shared_ptr<void>(std::make_shared<ChosenVoices>()) : nullptr; },
     true},
};

// A call of Speak with the text (by reference unless `byValue`) and the flags, in the order
// an automation call hands them over: the last argument first.
struct SpeakCall {
    QString text = u"Hi."_s;
    bool byValue = false;
    int argCount = 2;
    VARTYPE textType = 0; // the text's own type unless set
    VARTYPE flagsType = VT_I4;
    std::int32_t flags = 0;
    unsigned namedArgCount = 0;
    DISPID dispId = 0; // the one that the name lookup gives unless set
    unsigned short dispatchFlags = DISPATCH_METHOD;
};

} // namespace

Q_DECLARE_METATYPE(SpeakCall)

// What every voice class answers to a name lookup and to a call of Speak, held to one table.
class TestVoiceContract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!SpeechDispatcher::available({u"flite"_s}))
            return;
        speechd =
            std::make_unique<SpeechDispatcher>(u"DefaultModule flite"_s, QStringList{u"flite"_s});
        QVERIFY(speechd->start());
    }
    void cleanupTestCase() { speechd.reset(); }

    void nameLookup_data()
    {
        QTest::addColumn<int>("voice");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<HRESULT>("result");
        const auto rows = [](const char* name, const QStringList& names, HRESULT result) {
            for (int voice = 0; voice < int(std::size(voiceClasses)); ++voice)
                QTest::addRow("%s: %s", voiceClasses[voice].name, name) << voice << names << result;
        };
        rows("Speak", {u"Speak"_s}, S_OK);
        rows("in any case", {u"sPEAK"_s}, S_OK);
        rows("another name", {u"Talk"_s}, DISP_E_UNKNOWNNAME);
        rows("Speak with another name", {u"Speak"_s, u"Flags"_s}, DISP_E_UNKNOWNNAME);
    }
    void nameLookup()
    {
        QFETCH(int, voice);
        QFETCH(QStringList, names);
        QFETCH(HRESULT, result);
        const auto registration = voiceClasses[voice].registration();
        if (!registration)
            QSKIP("speech-dispatcher with its flite module is missing");
        DispatchPtr object;
        QCOMPARE(createVoiceObject(&object), S_OK);
        std::vector<DISPID> ids(names.size(), 12345);
        QCOMPARE(object->GetIDsOfNames(IID_NULL, names.constData(), unsigned(names.size()),
                                       GetThreadLocale(), ids.data()),
                 result);
        if (FAILED(result))
            QCOMPARE(ids, std::vector<DISPID>(names.size(), -1));
    }

    void speak_data()
    {
        QTest::addColumn<int>("voice");
        QTest::addColumn<SpeakCall>("call");
        QTest::addColumn<HRESULT>("result");
        QTest::addColumn<int>("argErr"); // the argument at fault, -1 for none named
        const auto rows = [](const char* name, const SpeakCall& call, HRESULT result,
                             int argErr = -1) {
            for (int voice = 0; voice < int(std::size(voiceClasses)); ++voice) {
                QTest::addRow("%s: %s", voiceClasses[voice].name, name)
                    << voice << call << result << argErr;
            }
        };
        rows("text by reference", {}, S_OK);
        rows("text by value", {.byValue = true}, S_OK);
        rows("empty text", {.text = QString()}, S_OK);
        rows("no flags", {.argCount = 1}, S_OK);
        rows("another member", {.dispId = 2}, DISP_E_MEMBERNOTFOUND);
        rows("read as a property", {.dispatchFlags = 2}, DISP_E_MEMBERNOTFOUND);
        rows("no arguments", {.argCount = 0}, DISP_E_BADPARAMCOUNT);
        rows("three arguments", {.argCount = 3}, DISP_E_BADPARAMCOUNT);
        rows("a named argument", {.namedArgCount = 1}, DISP_E_BADPARAMCOUNT);
        rows("text not a string", {.textType = VT_I4}, DISP_E_TYPEMISMATCH, 1);
        rows("flags not a number", {.flagsType = VT_BSTR}, DISP_E_TYPEMISMATCH, 0);
        rows("flags not 0", {.flags = 1}, E_INVALIDARG);
    }
    void speak()
    {
        QFETCH(int, voice);
        QFETCH(SpeakCall, call);
        QFETCH(HRESULT, result);
        QFETCH(int, argErr);
        if (SUCCEEDED(result) && voiceClasses[voice].speaks && !SoundRecorder::available())
            QSKIP("No test sound server: run the tests through scripts/test");
        const auto registration = voiceClasses[voice].registration();
        if (!registration)
            QSKIP("speech-dispatcher with its flite module is missing");
        DispatchPtr object;
        QCOMPARE(createVoiceObject(&object), S_OK);
        const QString name = u"Speak"_s;
        DISPID dispId = 0;
        QCOMPARE(object->GetIDsOfNames(IID_NULL, &name, 1, GetThreadLocale(), &dispId), S_OK);

        QString text = call.text;
        VARIANT args[3];
        VARIANT& textArg = args[call.argCount - 1 < 0 ? 0 : call.argCount - 1];
        textArg.vt = call.textType ? call.textType : call.byValue ? VT_BSTR : VT_BSTR | VT_BYREF;
        textArg.bstrVal = text;
        textArg.pbstrVal = &text;
        if (call.argCount >= 2) {
            args[0].vt = call.flagsType;
            args[0].lVal = call.flags;
        }
        DISPID named = 0;
        DISPPARAMS params{args, call.namedArgCount ? &named : nullptr, unsigned(call.argCount),
                          call.namedArgCount};
        EXCEPINFO exception;
        unsigned argErrGiven = 12345;
        QCOMPARE(object->Invoke(call.dispId ? call.dispId : dispId, IID_NULL, 0, call.dispatchFlags,
                                &params, nullptr, &exception, &argErrGiven),
                 result);
        QCOMPARE(argErrGiven, argErr < 0 ? 12345u : unsigned(argErr));
        QCOMPARE(text, call.text);
    }
};

QTEST_GUILESS_MAIN(TestVoiceContract)
#include "tst_voicecontract.moc"
