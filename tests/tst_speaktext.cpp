/*
 * Checks SpeakText against a RecordingVoice. A voice that is alive in scope receives SpeakText's
 * object creation; the newest one wins, and with none alive the creation fails. Each voice logs
 * create, lookup, speak and release in order, and records every dispatch call it receives, so the
 * tests fix the steps SpeakText must take: create the object, look up Speak, invoke it as a method
 * with the text and a flags argument, and release the previous object only after the next one
 * exists. Failures are injected through the voice's result fields and checked by the
 * EAutomationError message.
 */
#include "speech/speaktext.h"
#include "support/failure.h"
#include "support/recordingvoice.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestSpeakText : public QObject {
    Q_OBJECT

private slots:
    // A QString lvalue goes to Speak by reference. Its text type differs from the literal case
    // below, and the voice's writeBack value reaches text once the call returns. The flags
    // argument is a zero of its own type. Speak gets exactly two positional arguments and no named
    // ones, and it is dispatched as a method.
    void variableIsPassedByReferenceAndWrittenBack()
    {
        RecordingVoice voice;
        // Set before the call so that a value written back can be told apart from the original
        // text.
        voice.writeBack = u"changed"_s;
        VoiceHolder holder;
        QString text = u"Welcome."_s;
        SpeakText(text, holder);
        QCOMPARE(voice.calls.size(), size_t(1));
        const auto& call = voice.calls[0];
        QCOMPARE(call.textType, VARTYPE(0x4008));
        QCOMPARE(call.text, u"Welcome."_s);
        QCOMPARE(call.flagsType, VARTYPE(0x0003));
        QCOMPARE(call.flags, 0);
        QCOMPARE(call.argCount, 2u);
        QCOMPARE(call.namedArgCount, 0u);
        QCOMPARE(call.dispatchFlags, DISPATCH_METHOD);
        QCOMPARE(text, u"changed"_s);
        // The numbers in the log count creations from 1: one object, one lookup of the Speak name,
        // and one speak call.
        QCOMPARE(voice.log,
                 QStringList({u"create 1"_s, u"lookup 1 Speak"_s, u"speak 1 Welcome."_s}));
    }

    // A literal has no variable to write back into, so its text arrives with a different type than
    // an lvalue QString does.
    void literalIsPassedByValue()
    {
        RecordingVoice voice;
        VoiceHolder holder;
        SpeakText(u"Goodbye", holder);
        QCOMPARE(voice.calls.at(0).textType, VARTYPE(0x0008));
        QCOMPARE(voice.calls.at(0).text, u"Goodbye"_s);
    }

    // An empty QString reaches the object as a null string, not as an empty one, and it is still
    // passed by reference.
    void emptyTextArrivesAsNullString()
    {
        RecordingVoice voice;
        VoiceHolder holder;
        QString text = u""_s;
        SpeakText(text, holder);
        QCOMPARE(voice.calls.size(), size_t(1));
        QVERIFY(voice.calls[0].textIsNull);
        QCOMPARE(voice.calls[0].textType, VARTYPE(0x4008));
    }

    // The holder keeps one object between calls. The second SpeakText creates object 2 before it
    // releases object 1, and the holder's destructor releases the last object.
    void holderReleasesThePreviousObjectAfterCreatingTheNext()
    {
        RecordingVoice voice;
        {
            VoiceHolder holder;
            QString a = u"a"_s, b = u"b"_s;
            SpeakText(a, holder);
            SpeakText(b, holder);
            QCOMPARE(voice.alive, 1);
        }
        QCOMPARE(voice.alive, 0);
        QCOMPARE(voice.log, QStringList({u"create 1"_s, u"lookup 1 Speak"_s, u"speak 1 a"_s,
                                         u"create 2"_s, u"release 1"_s, u"lookup 2 Speak"_s,
                                         u"speak 2 b"_s, u"release 2"_s}));
    }

    // Each row injects a failure at one step (creation, lookup or invocation) and gives the
    // message that EAutomationError must carry. Creation errors have the ProgID appended. A code
    // with no known text becomes "OLE error" plus eight uppercase hex digits, so 0x80001234 gives
    // 80001234. For DISP_E_EXCEPTION, the object's own description is used once trailing spaces,
    // dots and line breaks are stripped. If nothing is left, the scode's text is used instead, as
    // with " .\t" and E_INVALIDARG.
    void failures_data()
    {
        QTest::addColumn<HRESULT>("createResult");
        QTest::addColumn<HRESULT>("lookupResult");
        QTest::addColumn<HRESULT>("invokeResult");
        QTest::addColumn<QString>("description");
        QTest::addColumn<HRESULT>("scode");
        QTest::addColumn<QString>("message");

        QTest::newRow("creation fails") << REGDB_E_CLASSNOTREG << S_OK << S_OK << QString() << S_OK
                                        << u"Class not registered, ProgID: \"SAPI.SpVoice\""_s;
        QTest::newRow("creation fails with an engine code")
            << SPEECH_E_NO_AUDIO_DEVICE << S_OK << S_OK << QString() << S_OK
            << u"No audio output device could be opened for speech, ProgID: \"SAPI.SpVoice\""_s;
        QTest::newRow("creation fails with an unknown code")
            << HRESULT(0x80001234) << S_OK << S_OK << QString() << S_OK
            << u"OLE error 80001234, ProgID: \"SAPI.SpVoice\""_s;
        QTest::newRow("no member Speak") << S_OK << DISP_E_UNKNOWNNAME << S_OK << QString() << S_OK
                                         << u"Method 'Speak' not supported by automation object"_s;
        QTest::newRow("lookup fails otherwise")
            << S_OK << E_OUTOFMEMORY << S_OK << QString() << S_OK
            << u"Not enough memory resources are available to complete this operation"_s;
        QTest::newRow("object's own error, description trimmed")
            << S_OK << S_OK << DISP_E_EXCEPTION << u"The device is busy. . \r\n"_s << E_FAIL
            << u"The device is busy"_s;
        QTest::newRow("object's own error, empty description")
            << S_OK << S_OK << DISP_E_EXCEPTION << u" .\t"_s << E_INVALIDARG
            << u"The parameter is incorrect"_s;
        QTest::newRow("object's own error, unknown code")
            << S_OK << S_OK << DISP_E_EXCEPTION << QString() << HRESULT(0x8badf00d)
            << u"OLE error 8BADF00D"_s;
        QTest::newRow("invocation fails")
            << S_OK << S_OK << DISP_E_TYPEMISMATCH << QString() << S_OK << u"Type mismatch"_s;
        // A positive code from the invocation is still reported as an error and is formatted as
        // 00000001.
        QTest::newRow("invocation gives a positive code")
            << S_OK << S_OK << HRESULT(1) << QString() << S_OK << u"OLE error 00000001"_s;
    }

    void failures()
    {
        QFETCH(HRESULT, createResult);
        QFETCH(HRESULT, lookupResult);
        QFETCH(HRESULT, invokeResult);
        QFETCH(QString, description);
        QFETCH(HRESULT, scode);
        QFETCH(QString, message);

        RecordingVoice voice;
        voice.createResult = createResult;
        voice.lookupResult = lookupResult;
        voice.invokeResult = invokeResult;
        voice.exception.bstrDescription = description;
        voice.exception.scode = scode;
        QString text = u"unchanged"_s;
        // A writeBack is set so that any write-back on the failure path would show up in text.
        voice.writeBack = u"written"_s;
        {
            VoiceHolder holder;
            QCOMPARE(failure<EAutomationError>([&] { SpeakText(text, holder); }), message);
            // The object stays with the command until it ends.
            QCOMPARE(voice.alive, FAILED(createResult) ? 0 : 1);
        }
        QCOMPARE(voice.alive, 0);
        // A failed call writes nothing back.
        QCOMPARE(text, u"unchanged"_s);
    }

    // With no RecordingVoice alive, creation fails with the invalid class string message, followed
    // by the ProgID.
    void noClassRegistered()
    {
        VoiceHolder holder;
        QCOMPARE(failure<EAutomationError>([&] { SpeakText(u"Goodbye", holder); }),
                 u"Invalid class string, ProgID: \"SAPI.SpVoice\""_s);
    }

    // Voices stack. The innermost live RecordingVoice receives the calls, and once it is destroyed
    // the outer one receives them again.
    void newestRegistrationWinsUntilItEnds()
    {
        RecordingVoice outer;
        {
            RecordingVoice inner;
            VoiceHolder holder;
            SpeakText(u"one", holder);
            QCOMPARE(inner.spoken(), QStringList{u"one"_s});
        }
        VoiceHolder holder;
        SpeakText(u"two", holder);
        QCOMPARE(outer.spoken(), QStringList{u"two"_s});
    }
};

QTEST_GUILESS_MAIN(TestSpeakText)
#include "tst_speaktext.moc"
