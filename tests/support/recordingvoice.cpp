/*
 * The registration made in the constructor hands out a new Voice for each creation the program
 * asks for, numbered from 1. Each Voice writes to its owner's log and calls and reads the failures
 * it is to give. It holds the owner by reference, so it must not outlive the RecordingVoice.
 */
#include "recordingvoice.h"

using namespace Qt::StringLiterals;

// Answers calls as every voice object does; records them on the way in and fails where the
// test asks it to.
class RecordingVoice::Voice final : public VoiceObject {
public:
    Voice(RecordingVoice& owner, int id)
        : m_owner(owner)
        , m_id(id)
    {
        ++m_owner.alive;
        m_owner.log << u"create %1"_s.arg(m_id);
    }
    ~Voice() override
    {
        --m_owner.alive;
        m_owner.log << u"release %1"_s.arg(m_id);
    }

    HRESULT GetIDsOfNames(const IID& riid, const QString* names, unsigned count, LCID lcid,
                          DISPID* dispIds) override
    {
        // Logs the name only when exactly one is asked for, else a question mark.
        m_owner.log << u"lookup %1 %2"_s.arg(m_id).arg(count == 1 ? names[0] : u"?"_s);
        if (FAILED(m_owner.lookupResult))
            return m_owner.lookupResult;
        return VoiceObject::GetIDsOfNames(riid, names, count, lcid, dispIds);
    }

    HRESULT Invoke(DISPID dispId, const IID& riid, LCID lcid, unsigned short flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                   unsigned* argErr) override
    {
        Call call{};
        call.object = m_id;
        call.argCount = params->cArgs;
        call.namedArgCount = params->cNamedArgs;
        call.lcid = lcid;
        call.dispatchFlags = flags;
        // With two arguments, COM's reverse order puts the text in rgvarg[1] and the flags in
        // rgvarg[0]; the text is read through the pointer when it is passed by reference.
        if (params->cArgs == 2) {
            const VARIANT& text = params->rgvarg[1];
            call.textType = text.vt;
            const BSTR* value = text.vt == (VT_BSTR | VT_BYREF) ? text.pbstrVal : &text.bstrVal;
            call.text = *value;
            call.textIsNull = value->isNull();
            call.flagsType = params->rgvarg[0].vt;
            call.flags = params->rgvarg[0].lVal;
        }
        // The call is stored before the base Invoke runs, so speak finds it last in calls.
        m_owner.calls.push_back(call);
        return VoiceObject::Invoke(dispId, riid, lcid, flags, params, result, excepInfo, argErr);
    }

private:
    HRESULT speak(BSTR& text, EXCEPINFO* excepInfo) override
    {
        m_owner.log << u"speak %1 %2"_s.arg(m_id).arg(text);
        if (m_owner.writeBack)
            text = *m_owner.writeBack;
        if (m_owner.whileSpeaking)
            m_owner.whileSpeaking(int(m_owner.calls.size()) - 1);
        // Exception details are copied only for DISP_E_EXCEPTION; any other result is returned
        // alone.
        if (m_owner.invokeResult == DISP_E_EXCEPTION)
            *excepInfo = m_owner.exception;
        return m_owner.invokeResult;
    }

private:
    RecordingVoice& m_owner;
    int m_id;
};

RecordingVoice::RecordingVoice()
    : m_registration(std::make_unique<ClassRegistration>(voiceProgId, [this](DispatchPtr& object) {
        // A failing createResult is returned without an object, so no create is logged and
        // m_created is unchanged.
        if (FAILED(createResult))
            return createResult;
        object = std::make_unique<Voice>(*this, ++m_created);
        return S_OK;
    }))
{
}

RecordingVoice::~RecordingVoice() = default;

QStringList RecordingVoice::spoken() const
{
    QStringList texts;
    for (const Call& call : calls)
        texts << call.text;
    return texts;
}
