#include "speaktext.h"

#include "platform/systemtext.h"

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void raise(QString message)
{
    throw EAutomationError(std::move(message));
}

// Speaks the argument `textArg`, which is either the text by value or a reference to a
// temporary copy of it.
void speak(VARIANT textArg, VoiceHolder& holder)
{
    DispatchPtr voice;
    HRESULT hr = createVoiceObject(&voice);
    if (FAILED(hr))
        raise(u"%1, ProgID: \"%2\""_s.arg(resultCodeText(hr), voiceProgId));
    holder.put(std::move(voice));

    const QString name = u"Speak"_s;
    DISPID dispId = 0;
    hr = holder.get()->GetIDsOfNames(IID_NULL, &name, 1, GetThreadLocale(), &dispId);
    if (hr == DISP_E_UNKNOWNNAME)
        raise(u"Method '%1' not supported by automation object"_s.arg(name));
    if (FAILED(hr))
        raise(resultCodeText(hr));

    // Positional arguments stand in reverse order: the flags first, then the text.
    VARIANT args[2];
    args[0].vt = VT_I4;
    args[0].lVal = 0;
    args[1] = std::move(textArg);
    DISPPARAMS params{args, nullptr, 2, 0};
    EXCEPINFO excepInfo;
    hr = holder.get()->Invoke(dispId, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &excepInfo,
                              nullptr);
    if (hr == DISP_E_EXCEPTION) {
        const QString description = trimSystemText(excepInfo.bstrDescription);
        raise(description.isEmpty() ? resultCodeText(excepInfo.scode) : description);
    }
    if (hr != S_OK)
        raise(resultCodeText(hr));
}

} // namespace

void SpeakText(QString& text, VoiceHolder& holder)
{
    // An empty variable reaches the object as a reference to a null string.
    BSTR copy = text.isEmpty() ? BSTR() : text;
    VARIANT textArg;
    textArg.vt = VT_BSTR | VT_BYREF;
    textArg.pbstrVal = &copy;
    speak(std::move(textArg), holder);
    text = copy;
}

void SpeakText(QStringView literal, VoiceHolder& holder)
{
    VARIANT textArg;
    textArg.vt = VT_BSTR;
    textArg.bstrVal = literal.toString();
    speak(std::move(textArg), holder);
}
