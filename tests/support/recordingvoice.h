#pragma once

#include "platform/voiceobject.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A voice class registered under "SAPI.SpVoice" for as long as it lives. Its objects answer
// calls as every VoiceObject does; it records what the program asks of them, can fail at
// any step, and can act while "speaking".
class RecordingVoice {
public:
    struct Call {
        int object; // which object was asked, counting from 1
        VARTYPE textType;
        QString text;
        bool textIsNull;
        VARTYPE flagsType;
        std::int32_t flags;
        unsigned argCount;
        unsigned namedArgCount;
        LCID lcid;
        unsigned short dispatchFlags;
    };

    RecordingVoice();
    ~RecordingVoice();

    // Every event in order: "create 1", "lookup 1 Speak", "speak 1 <text>", "release 1";
    // "speak" only for a call whose arguments a voice object takes.
    QStringList log;
    std::vector<Call> calls;
    QStringList spoken() const; // the texts, in order
    int alive = 0;              // objects not yet released

    // Failures, S_OK for none.
    HRESULT createResult = S_OK;
    HRESULT lookupResult = S_OK;
    HRESULT invokeResult = S_OK;
    EXCEPINFO exception; // filled in when invokeResult is DISP_E_EXCEPTION
    // Replaces the text the object was given by reference, as an object may.
    std::optional<QString> writeBack;

    // Runs while a text is being "spoken", with its index in `calls`.
    std::function<void(int)> whileSpeaking;

private:
    class Voice;
    int m_created = 0;
    std::unique_ptr<ClassRegistration> m_registration;
};
