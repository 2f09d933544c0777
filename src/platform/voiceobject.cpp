/*
 * Resolves the one name Speak, matched without regard to case, to a dispatch id, and hands method
 * calls with that id to the voice's speak() once the argument count and types check out. Arguments
 * arrive in reverse order, so the text is the last element and the optional flags are the first.
 */
#include "voiceobject.h"

namespace {

constexpr DISPID dispIdSpeak = 1;

} // namespace

HRESULT VoiceObject::GetIDsOfNames(const IID&, const QString* names, unsigned count, LCID,
                                   DISPID* dispIds)
{
    // A request for more than one name fails for every name, even when the first is Speak.
    if (count == 1 && names[0].compare(u"Speak", Qt::CaseInsensitive) == 0) {
        dispIds[0] = dispIdSpeak;
        return S_OK;
    }
    for (unsigned i = 0; i < count; ++i)
        dispIds[i] = -1;
    return DISP_E_UNKNOWNNAME;
}

HRESULT VoiceObject::Invoke(DISPID dispId, const IID&, LCID, unsigned short flags,
                            DISPPARAMS* params, VARIANT*, EXCEPINFO*, unsigned* argErr)
{
    if (dispId != dispIdSpeak || !(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 0 || params->cArgs < 1 || params->cArgs > 2)
        return DISP_E_BADPARAMCOUNT;

    // With two arguments rgvarg[1] holds the text and rgvarg[0] the flags; with one argument
    // rgvarg[0] is the text.
    const unsigned textIndex = params->cArgs - 1;
    const VARIANT& textArg = params->rgvarg[textIndex];
    const BSTR* text = textArg.vt == VT_BSTR                ? &textArg.bstrVal
                       : textArg.vt == (VT_BSTR | VT_BYREF) ? textArg.pbstrVal
                                                            : nullptr;
    if (!text) {
        if (argErr)
            *argErr = textIndex;
        return DISP_E_TYPEMISMATCH;
    }
    if (params->cArgs == 2) {
        if (params->rgvarg[0].vt != VT_I4) {
            if (argErr)
                *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        // Only the default, synchronous speaking is offered.
        if (params->rgvarg[0].lVal != 0)
            return E_INVALIDARG;
    }
    return speak(*text);
}
