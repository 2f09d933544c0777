// render_speech [--voice=LANGUAGE] TEXT...: what the engine synthesises for each text,
// spoken one after the other in one process as the program speaks them, with the voice
// for LANGUAGE (English unless given). The engine
// carries state from one utterance to the next (its noise source), so an utterance
// sounds exactly like the program's only after the same ones before it. Writes, for each
// text, its number of samples (32 bits) and its samples (16 bits, 22050 Hz, mono), little
// endian.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <espeak-ng/espeak_ng.h>
#include <vector>

namespace {

std::vector<int16_t> rendered;

int collect(short* samples, int count, espeak_EVENT*)
{
    if (samples && count > 0)
        rendered.insert(rendered.end(), samples, samples + count);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_VOICE voice{};
    voice.languages = "en";
    int first = 1;
    constexpr char voiceOption[] = "--voice=";
    if (argc > 1 && std::strncmp(argv[1], voiceOption, sizeof voiceOption - 1) == 0)
        voice.languages = argv[first++] + sizeof voiceOption - 1;
    if (espeak_ng_Initialize(&context) != ENS_OK ||
        espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK ||
        espeak_ng_SetVoiceByProperties(&voice) != ENS_OK) {
        std::fputs("render_speech: the engine did not start\n", stderr);
        return 1;
    }
    espeak_SetSynthCallback(collect);
    for (int i = first; i < argc; ++i) {
        rendered.clear();
        if (espeak_ng_Synthesize(argv[i], std::strlen(argv[i]) + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, nullptr) != ENS_OK) {
            std::fprintf(stderr, "render_speech: could not synthesise \"%s\"\n", argv[i]);
            return 1;
        }
        const auto count = uint32_t(rendered.size());
        std::fwrite(&count, sizeof count, 1, stdout);
        std::fwrite(rendered.data(), sizeof(int16_t), rendered.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
