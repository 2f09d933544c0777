#pragma once

#include "automation.h"

// The automation face every voice class shows: the one method Speak(Text, Flags), with the
// text by value or by reference and the flags 0, which is synchronous speaking. A voice
// only says how it speaks a text.
class VoiceObject : public IDispatch {
public:
    HRESULT GetIDsOfNames(const IID& riid, const QString* names, unsigned count, LCID lcid,
                          DISPID* dispIds) final;
    HRESULT Invoke(DISPID dispId, const IID& riid, LCID lcid, unsigned short flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                   unsigned* argErr) final;

protected:
    // Speaks the text, returning once it has been heard.
    virtual HRESULT speak(const BSTR& text) = 0;
};
