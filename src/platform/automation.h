#pragma once

// Late-bound automation objects: a registry from ProgID to class, objects answering a
// name lookup and an invocation with variant arguments, and 32-bit result codes with
// their system texts. Names and values follow the system interfaces the program was
// designed against, so the speech calls read as they do there.

#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

using HRESULT = std::int32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using VARTYPE = std::uint16_t;
using CLSID = QUuid;
using IID = QUuid;

constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000E);
// The speech engine's own failures.
constexpr HRESULT SPEECH_E_NO_VOICE_DATA = HRESULT(0x80045101);
constexpr HRESULT SPEECH_E_NO_AUDIO_DEVICE = HRESULT(0x80045102);
constexpr HRESULT SPEECH_E_ENGINE = HRESULT(0x80045103);

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BYREF = 0x4000;

constexpr unsigned CLSCTX_INPROC_SERVER = 1;
constexpr unsigned CLSCTX_LOCAL_SERVER = 4;
constexpr unsigned short DISPATCH_METHOD = 1;

extern const IID IID_NULL;
extern const IID IID_IDispatch;

// A string argument; a null QString stands for a null string.
using BSTR = QString;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    std::int32_t lVal = 0;    // VT_I4
    BSTR bstrVal;             // VT_BSTR
    BSTR* pbstrVal = nullptr; // VT_BSTR | VT_BYREF
};

struct DISPPARAMS {
    VARIANT* rgvarg = nullptr; // positional arguments, last one first
    DISPID* rgdispidNamedArgs = nullptr;
    unsigned cArgs = 0;
    unsigned cNamedArgs = 0;
};

struct EXCEPINFO {
    unsigned short wCode = 0;
    BSTR bstrSource;
    BSTR bstrDescription;
    HRESULT scode = S_OK;
};

// An automation object. Destroying it is its release.
class IDispatch {
public:
    virtual ~IDispatch() = default;
    virtual HRESULT GetIDsOfNames(const IID& riid, const QString* names, unsigned count, LCID lcid,
                                  DISPID* dispIds) = 0;
    virtual HRESULT Invoke(DISPID dispId, const IID& riid, LCID lcid, unsigned short flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                           unsigned* argErr) = 0;
};

using DispatchPtr = std::unique_ptr<IDispatch>;
using ClassFactory = std::function<HRESULT(DispatchPtr& object)>;

// Registers a class under a ProgID for as long as it lives. A later registration of the
// same ProgID takes its place until it ends, so tests can stand in their own classes.
class ClassRegistration {
public:
    ClassRegistration(QString progId, ClassFactory factory);
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

    const CLSID& clsid() const { return m_clsid; }

private:
    CLSID m_clsid;
};

// The ProgID of the voice class that speech creates its voice objects from.
extern const QString voiceProgId;

HRESULT CLSIDFromProgID(const QString& progId, CLSID* clsid);
HRESULT CoCreateInstance(const CLSID& clsid, void* outer, unsigned context, const IID& iid,
                         DispatchPtr* object);

// A new object of the class that voiceProgId names, its IDispatch interface: the class
// looked up, then the object made, the result code of the step that failed otherwise.
HRESULT createVoiceObject(DispatchPtr* object);
LCID GetThreadLocale();

// The system text of a result code, as the system gives it (with its final full stop and
// line break), or nothing for a code it has no text for.
std::optional<QString> FormatMessageW(HRESULT code);

// The system text of a result code without its trailing blanks and full stops, or
// "OLE error %.8x" for a code the system has no text for.
QString resultCodeText(HRESULT code);
