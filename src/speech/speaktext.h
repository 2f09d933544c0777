#pragma once

#include "platform/automation.h"
#include "platform/exception.h"

#include <QString>
#include <QStringView>

// The voice object of one run of a command that speaks. Putting a new object in releases
// the one held before; the holder releases its object when the command's run ends,
// however it ends.
class VoiceHolder {
public:
    VoiceHolder() = default;
    VoiceHolder(const VoiceHolder&) = delete;
    VoiceHolder& operator=(const VoiceHolder&) = delete;

    void put(DispatchPtr voice) { m_voice = std::move(voice); }
    IDispatch* get() const { return m_voice.get(); }

private:
    DispatchPtr m_voice;
};

// A speech failure; its message is what the user is shown.
class EAutomationError : public Exception {
public:
    using Exception::Exception;
};

// Speaks a text through a new "SAPI.SpVoice" object and returns once it has been heard.
// A text held in a variable is passed by reference and the object's copy is written back
// into it; a literal is passed by value. Failures raise EAutomationError.
void SpeakText(QString& text, VoiceHolder& holder);
void SpeakText(QStringView literal, VoiceHolder& holder);
