#pragma once

#include "automation.h"

// An object of a voice class, as the ProgID "SAPI.SpVoice" names one. It answers the name
// "Speak" alone, in any case, and checks Speak's arguments before it asks speak() for the
// sound: the text, a string by value or by reference, then the flags, a 32-bit integer that
// must be 0 (only the default, synchronous speaking is offered), which may be left out.
// Every voice class derives from it, so that each answers a call as the others do.
class VoiceObject : public IDispatch {
public:
    static constexpr DISPID dispIdSpeak = 1;

    HRESULT GetIDsOfNames(const IID& riid, const QString* names, unsigned count, LCID lcid,
                          DISPID* dispIds) override;
    HRESULT Invoke(DISPID dispId, const IID& riid, LCID lcid, unsigned short flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                   unsigned* argErr) override;

protected:
    // Speaks the text and returns once it has been heard. A text given by reference may be
    // changed, as the caller then sees; an error of the object's own is DISP_E_EXCEPTION
    // with `excepInfo` filled in.
    virtual HRESULT speak(BSTR& text, EXCEPINFO* excepInfo) = 0;
};
