#include "recordingvoice.h"

using namespace Qt::StringLiterals;

class RecordingVoice::Voice final : public IDispatch {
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

    HRESULT GetIDsOfNames(const IID&, const QString* names, unsigned count, LCID,
                          DISPID* dispIds) override
    {
        m_owner.log << u"lookup %1 %2"_s.arg(m_id).arg(count == 1 ? names[0] : u"?"_s);
        dispIds[0] = 7;
        return m_owner.lookupResult;
    }

    HRESULT Invoke(DISPID dispId, const IID&, LCID lcid, unsigned short flags, DISPPARAMS* params,
                   VARIANT*, EXCEPINFO* excepInfo, unsigned*) override
    {
        if (dispId != 7)
            return DISP_E_MEMBERNOTFOUND;
        Call call{};
        call.object = m_id;
        call.argCount = params->cArgs;
        call.namedArgCount = params->cNamedArgs;
        call.lcid = lcid;
        call.dispatchFlags = flags;
        if (params->cArgs == 2) {
            const VARIANT& text = params->rgvarg[1];
            call.textType = text.vt;
            const BSTR* value = text.vt == (VT_BSTR | VT_BYREF) ? text.pbstrVal : &text.bstrVal;
            call.text = *value;
            call.textIsNull = value->isNull();
            call.flagsType = params->rgvarg[0].vt;
            call.flags = params->rgvarg[0].lVal;
            if (m_owner.writeBack && text.vt == (VT_BSTR | VT_BYREF))
                *text.pbstrVal = *m_owner.writeBack;
        }
        m_owner.calls.push_back(call);
        m_owner.log << u"speak %1 %2"_s.arg(m_id).arg(call.text);
        if (m_owner.whileSpeaking)
            m_owner.whileSpeaking(int(m_owner.calls.size()) - 1);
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
