/*
 * Keeps a process-wide list of classes, each registered under a ProgID with a fresh random CLSID
 * and a factory, and answers the automation lookups from it. ClassRegistration adds its entry when
 * constructed and removes it by CLSID when destroyed. CLSIDFromProgID maps a name to the newest
 * matching entry, and CoCreateInstance checks the context, aggregation and interface before it
 * calls that entry's factory. createVoiceObject chains these two lookups for voiceProgId. Result
 * codes get fixed texts from a table, and codes not in the table get a hexadecimal fallback.
 */
#include "automation.h"

#include "systemtext.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

const IID IID_NULL;
const IID IID_IDispatch("{00020400-0000-0000-C000-000000000046}");
const QString voiceProgId = u"SAPI.SpVoice"_s;

namespace {

// One registration. The CLSID, not the ProgID, is the key for removal and creation, since several
// entries may share a ProgID.
struct Registered {
    QString progId;
    CLSID clsid;
    ClassFactory factory;
};

// Newest last: the newest registration of a ProgID is the one found.
std::vector<Registered>& registry()
{
    // A function-local static is built on first use, so registrations made during static
    // initialisation still find it constructed.
    static std::vector<Registered> classes;
    return classes;
}

} // namespace

ClassRegistration::ClassRegistration(QString progId, ClassFactory factory)
    : m_clsid(QUuid::createUuid())
{
    registry().push_back({std::move(progId), m_clsid, std::move(factory)});
}

ClassRegistration::~ClassRegistration()
{
    auto& classes = registry();
    // Removing by its own CLSID rather than popping the back lets registrations end in any order.
    classes.erase(std::find_if(classes.begin(), classes.end(),
                               [this](const Registered& r) { return r.clsid == m_clsid; }));
}

HRESULT CLSIDFromProgID(const QString& progId, CLSID* clsid)
{
    const auto& classes = registry();
    // Searching from the back finds the newest. If "SAPI.SpVoice" is registered twice, the second
    // registration wins until it is destroyed, and then the first is found again.
    const auto found = std::find_if(classes.rbegin(), classes.rend(), [&](const Registered& r) {
        return r.progId.compare(progId, Qt::CaseInsensitive) == 0;
    });
    if (found == classes.rend())
        return CO_E_CLASSSTRING;
    *clsid = found->clsid;
    return S_OK;
}

HRESULT CoCreateInstance(const CLSID& clsid, void* outer, unsigned context, const IID& iid,
                         DispatchPtr* object)
{
    // Cleared first, so every early failure below leaves the caller with no object.
    object->reset();
    const auto& classes = registry();
    const auto found = std::find_if(classes.begin(), classes.end(),
                                    [&](const Registered& r) { return r.clsid == clsid; });
    // A context without the in-process bit, such as CLSCTX_LOCAL_SERVER alone (4 & 1 == 0), counts
    // as not registered; this is checked before aggregation and interface.
    if (found == classes.end() || !(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (iid != IID_IDispatch)
        return E_NOINTERFACE;
    return found->factory(*object);
}

HRESULT createVoiceObject(DispatchPtr* object)
{
    CLSID clsid;
    const HRESULT hr = CLSIDFromProgID(voiceProgId, &clsid);
    if (FAILED(hr))
        return hr;
    // Both contexts are asked for, but only the in-process bit is needed by CoCreateInstance.
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, object);
}

LCID GetThreadLocale()
{
    return 0x0400; // the user's default locale
}

std::optional<QString> FormatMessageW(HRESULT code)
{
    static const struct {
        HRESULT code;
        const char* text;
    } texts[] = {
        {S_OK, "The operation completed successfully.\r\n"},
        {E_NOTIMPL, "Not implemented\r\n"},
        {E_NOINTERFACE, "No such interface supported\r\n"},
        {E_FAIL, "Unspecified error\r\n"},
        {E_OUTOFMEMORY, "Not enough memory resources are available to complete this "
                        "operation.\r\n"},
        {E_INVALIDARG, "The parameter is incorrect.\r\n"},
        {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is "
                                "remote)\r\n"},
        {REGDB_E_CLASSNOTREG, "Class not registered\r\n"},
        {CO_E_CLASSSTRING, "Invalid class string\r\n"},
        {DISP_E_MEMBERNOTFOUND, "Member not found.\r\n"},
        {DISP_E_TYPEMISMATCH, "Type mismatch.\r\n"},
        {DISP_E_UNKNOWNNAME, "Unknown name.\r\n"},
        {DISP_E_EXCEPTION, "Exception occurred.\r\n"},
        {DISP_E_BADPARAMCOUNT, "Invalid number of parameters.\r\n"},
        {SPEECH_E_NO_VOICE_DATA, "The speech engine's voice data could not be found.\r\n"},
        {SPEECH_E_NO_AUDIO_DEVICE, "No audio output device could be opened for speech.\r\n"},
        {SPEECH_E_ENGINE, "The speech engine failed.\r\n"},
    };
    // Linear search, first match wins.
    for (const auto& t : texts) {
        if (t.code == code)
            return QString::fromLatin1(t.text);
    }
    return std::nullopt;
}

QString resultCodeText(HRESULT code)
{
    if (const auto text = FormatMessageW(code))
        return trimSystemText(*text);
    // The cast to quint32 avoids a minus sign, and padding fixes the width. For example, code 5
    // gives "OLE error 00000005" and 0x80070005 gives "OLE error 80070005".
    return u"OLE error "_s + QString::number(quint32(code), 16).rightJustified(8, u'0').toUpper();
}
