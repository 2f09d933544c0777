#include "espeakvoice.h"

#include "audiooutput.h"
#include "voiceobject.h"

#include <QLocale>
#include <cerrno>
#include <clocale>
#include <espeak-ng/espeak_ng.h>
#include <locale.h>
#include <optional>
#include <thread>

namespace {

HRESULT resultFromStatus(espeak_ng_STATUS status)
{
    if (status == ENS_OK)
        return S_OK;
    if (status == ENS_VERSION_MISMATCH || status == ENS_VOICE_NOT_FOUND ||
        status == ENS_EMPTY_PHONEME_MANIFEST || status == espeak_ng_STATUS(ENOENT))
        return SPEECH_E_NO_VOICE_DATA;
    return SPEECH_E_ENGINE;
}

// The engine's voice for the language of the user's locale, English where it has none.
QByteArrayList voiceLanguages()
{
    const QLocale locale = QLocale::system();
    QByteArrayList candidates;
    if (locale.language() != QLocale::C) {
        candidates << locale.bcp47Name().toLower().toLatin1()
                   << QLocale::languageToCode(locale.language()).toLatin1();
    }
    candidates << "en";
    return candidates;
}

espeak_ng_STATUS selectVoice(const QByteArrayList& languages)
{
    espeak_ng_STATUS status = ENS_VOICE_NOT_FOUND;
    for (const QByteArray& language : languages) {
        espeak_VOICE selector{};
        selector.languages = language.constData();
        status = espeak_ng_SetVoiceByProperties(&selector);
        if (status == ENS_OK)
            break;
    }
    return status;
}

// Sets the engine up. It switches the process's character classes to UTF-8 as it starts;
// it reads text by its own tables, so the program's locale, whose character set text
// files and printing fall back on, is put back as `programCType`.
espeak_ng_STATUS initializeEngine(const QByteArray& programCType, const QByteArrayList& languages)
{
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    setlocale(LC_CTYPE, programCType.constData());
    espeak_ng_ClearErrorContext(&context);
    if (status == ENS_OK)
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status == ENS_OK)
        status = selectVoice(languages);
    return status;
}

// The engine is set up once per process, ahead of time (startAhead()) or on first use, and
// ended only at exit: it cannot be set up again after it has ended. It hands its samples
// to the program, which plays them through its own sound-server connection and so sees
// every failure of the sound.
class Engine {
public:
    static Engine& instance()
    {
        static Engine engine;
        return engine;
    }

    ~Engine()
    {
        joinStartingThread();
        if (m_audio)
            espeak_ng_Terminate();
    }

    void startAhead()
    {
        if (m_audio || m_starter.joinable())
            return;
        // The application object would take the same locale as it starts; taken here,
        // before the engine can switch it, it is the one to put back.
        setlocale(LC_ALL, "");
        m_ownLocale = duplocale(LC_GLOBAL_LOCALE);
        if (m_ownLocale)
            uselocale(m_ownLocale);
        m_starter = std::thread([this, programCType = QByteArray(setlocale(LC_CTYPE, nullptr)),
                                 languages = voiceLanguages()] {
            m_startStatus = initializeEngine(programCType, languages);
            // The stream is opened ahead too; the greeting's open() finds it ready.
            if (SUCCEEDED(attachAudio(m_startStatus)))
                m_audio->open();
        });
    }

    HRESULT ensureStarted()
    {
        if (joinStartingThread() && !m_audio)
            return resultFromStatus(m_startStatus);
        if (m_audio)
            return S_OK;
        return attachAudio(initializeEngine(setlocale(LC_CTYPE, nullptr), voiceLanguages()));
    }

    // Synthesises and plays a text, returning once it has been heard.
    HRESULT speak(const QByteArray& utf8)
    {
        if (!m_audio->open())
            return SPEECH_E_NO_AUDIO_DEVICE;
        m_audioLost = false;
        const espeak_ng_STATUS status =
            espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, nullptr);
        if (m_audioLost || !m_audio->drain())
            return SPEECH_E_NO_AUDIO_DEVICE;
        return resultFromStatus(status);
    }

private:
    // Hands the samples of a started engine to the sound-server connection.
    HRESULT attachAudio(espeak_ng_STATUS status)
    {
        if (status != ENS_OK)
            return resultFromStatus(status);
        espeak_SetSynthCallback(played);
        m_audio.emplace(espeak_ng_GetSampleRate());
        return S_OK;
    }

    // Waits for the starting thread, if there is one, and goes back to the process's
    // locale. True when there was one.
    bool joinStartingThread()
    {
        if (!m_starter.joinable())
            return false;
        m_starter.join();
        if (m_ownLocale) {
            uselocale(LC_GLOBAL_LOCALE);
            freelocale(std::exchange(m_ownLocale, locale_t()));
        }
        return true;
    }

    // The engine's synthesis callback: plays each buffer as it comes; returning 1 stops
    // the synthesis once the sound is lost.
    static int played(short* samples, int count, espeak_EVENT*)
    {
        Engine& engine = instance();
        if (samples && count > 0 && !engine.m_audio->write(samples, size_t(count)))
            engine.m_audioLost = true;
        return engine.m_audioLost ? 1 : 0;
    }

    std::optional<AudioOutput> m_audio; // there once the engine has started
    bool m_audioLost = false;
    std::thread m_starter; // the thread startAhead() starts the engine on
    espeak_ng_STATUS m_startStatus = ENS_OK;
    locale_t m_ownLocale = locale_t();
};

class EspeakVoice final : public VoiceObject {
    HRESULT speak(const BSTR& text) override { return Engine::instance().speak(text.toUtf8()); }
};

} // namespace

std::unique_ptr<ClassRegistration> registerEspeakVoice()
{
    return std::make_unique<ClassRegistration>(voiceProgId, [](DispatchPtr& object) {
        const HRESULT hr = Engine::instance().ensureStarted();
        if (SUCCEEDED(hr))
            object = std::make_unique<EspeakVoice>();
        return hr;
    });
}

void startEspeakEngineAhead()
{
    Engine::instance().startAhead();
}
