/*
 * Decides which of two voices spoke a recording by comparing spectral envelopes. cepstraOf cuts a
 * sound into overlapping windowed frames, runs each through fft, pools the power into triangular
 * mel bands and turns their logarithms into cepstra. It keeps only frames near the loudest and
 * subtracts their mean. voiceDistance aligns two such frame sequences by dynamic time warping.
 * identifyVoice renders the texts with flite, read back through readWave, and with the embedded
 * engine, then names the voice whose rendering lies nearer the recording.
 */
#include "voicematch.h"

#include "soundrecorder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

using namespace Qt::StringLiterals;

namespace {

using Frame = std::vector<double>;

constexpr int cepstra = 12; // c1..c12; c0, the loudness, is left out
constexpr int melBands = 24;
// Both voices' sound lies below 4 kHz (flite speaks at 8 kHz).
constexpr double lowHz = 100, highHz = 3800;

// In-place iterative radix-2 transform: elements are first put in bit-reversed order, then
// butterflies of width 2, 4, and so on up to n combine the halves with twiddle factors. n must be
// a power of two, which cepstraOf ensures by zero-padding.
void fft(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

double mel(double hz)
{
    return 2595 * std::log10(1 + hz / 700);
}

// Mel cepstra of the frames (25 ms, every 10 ms) that sound, each less the mean of all,
// which takes out the loudness and the channel: gaps of silence and volume do not count.
std::vector<Frame> cepstraOf(const Sound& sound)
{
    // At 8000 Hz a frame is 200 samples and the hop is 80; the transform size rounds up to 256, so
    // each bin is 31.25 Hz wide.
    const int length = sound.rate / 40, hop = sound.rate / 100;
    size_t size = 1;
    while (size < size_t(length))
        size <<= 1;
    std::vector<Frame> frames;
    std::vector<double> energies;
    for (size_t at = 0; at + size_t(length) <= sound.samples.size(); at += size_t(hop)) {
        std::vector<std::complex<double>> x(size);
        double energy = 0;
        for (int i = 0; i < length; ++i) {
            const double s = sound.samples[at + size_t(i)] / 32768.0;
            energy += s * s;
            // Samples are scaled to [-1, 1) and shaped by a Hamming window; the energy is summed
            // before windowing.
            x[size_t(i)] = s * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (length - 1)));
        }
        fft(x);
        std::vector<double> bands(melBands);
        for (int b = 0; b < melBands; ++b) {
            const double m0 = mel(lowHz), m1 = mel(highHz);
            // hz(k) inverts mel for the k-th of 26 points spaced evenly in mel from lowHz to
            // highHz, so band b rises from point b to a peak at b + 1 and falls to b + 2.
            const auto hz = [&](int k) {
                return 700 * (std::pow(10, (m0 + (m1 - m0) * k / (melBands + 1)) / 2595) - 1);
            };
            const double left = hz(b), centre = hz(b + 1), right = hz(b + 2);
            // This floor keeps the logarithm finite for a band with no energy, as in silence.
            double sum = 1e-10;
            for (size_t k = 0; k <= size / 2; ++k) {
                const double f = double(k) * sound.rate / double(size);
                const double weight = f < left || f > right ? 0
                                      : f <= centre         ? (f - left) / (centre - left)
                                                            : (right - f) / (right - centre);
                sum += weight * std::norm(x[k]);
            }
            bands[size_t(b)] = std::log(sum);
        }
        Frame c(cepstra);
        // The loop is a DCT-II over the log bands; cn is stored at index n - 1.
        for (int n = 1; n <= cepstra; ++n) {
            for (int b = 0; b < melBands; ++b)
                c[size_t(n - 1)] +=
                    bands[size_t(b)] * std::cos(std::numbers::pi * n * (b + 0.5) / melBands);
        }
        frames.push_back(std::move(c));
        energies.push_back(energy / length);
    }
    // Sounding: within 40 dB of the loudest frame.
    const double loudest =
        energies.empty() ? 0 : *std::max_element(energies.begin(), energies.end());
    std::vector<Frame> sounding;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (energies[i] > loudest * 1e-4)
            sounding.push_back(frames[i]);
    }
    // A fixed gain or channel filter adds the same offset to every frame's log spectrum, so
    // subtracting the mean cancels it. With no sounding frames the result is empty and
    // voiceDistance gives infinity.
    Frame mean(cepstra);
    for (const Frame& f : sounding)
        for (int n = 0; n < cepstra; ++n)
            mean[size_t(n)] += f[size_t(n)] / double(sounding.size());
    for (Frame& f : sounding)
        for (int n = 0; n < cepstra; ++n)
            f[size_t(n)] -= mean[size_t(n)];
    return sounding;
}

// Samples are taken as 16-bit in host byte order; a file that cannot be opened gives an empty
// sound at 8000 Hz.
Sound readWave(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, 8000};
    const QByteArray bytes = file.readAll();
    Sound sound{{}, 8000};
    // The chunks after the RIFF header: "fmt " gives the rate, "data" the samples.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        quint32 size = 0;
        // A chunk is a 4-byte id and a 4-byte size; the rate lies 4 bytes into the fmt body, after
        // the format and channel fields.
        memcpy(&size, bytes.constData() + at + 4, 4);
        if (id == "fmt " && at + 12 <= bytes.size())
            memcpy(&sound.rate, bytes.constData() + at + 12, 4);
        if (id == "data") {
            const QByteArray data = bytes.mid(at + 8, qsizetype(size));
            sound.samples.resize(size_t(data.size() / 2));
            memcpy(sound.samples.data(), data.constData(), sound.samples.size() * 2);
        }
        // A chunk of odd size is followed by one pad byte.
        at += 8 + qsizetype(size) + (size & 1);
    }
    return sound;
}

} // namespace

double voiceDistance(const Sound& a, const Sound& b)
{
    const std::vector<Frame> x = cepstraOf(a), y = cepstraOf(b);
    if (x.empty() || y.empty())
        return INFINITY;
    const auto distance = [](const Frame& p, const Frame& q) {
        double sum = 0;
        for (size_t n = 0; n < p.size(); ++n)
            sum += (p[n] - q[n]) * (p[n] - q[n]);
        return std::sqrt(sum);
    };
    // cost[i][j]: the least total distance of an alignment of x[..i] with y[..j].
    std::vector<double> previous(y.size() + 1, INFINITY), current(y.size() + 1);
    // Only previous[0] is zero, so every path begins by pairing the first frames; each step
    // advances x, y or both.
    previous[0] = 0;
    for (size_t i = 1; i <= x.size(); ++i) {
        current[0] = INFINITY;
        for (size_t j = 1; j <= y.size(); ++j)
            current[j] = distance(x[i - 1], y[j - 1]) +
                         std::min({previous[j], current[j - 1], previous[j - 1]});
        std::swap(previous, current);
    }
    // Dividing by the sum of the lengths makes sounds of different lengths comparable: with 2 and
    // 3 frames, the path cost is divided by 5.
    return previous[y.size()] / double(x.size() + y.size());
}

Sound fliteRendering(const QStringList& texts)
{
    QTemporaryDir dir;
    Sound all{{}, 8000};
    // Each text overwrites the same file; the rate comes from the last file read, or 8000 if there
    // were no texts.
    for (const QString& text : texts) {
        const QString path = dir.filePath(u"text.wav"_s);
        QProcess::execute(u"flite"_s, {u"-t"_s, text, u"-o"_s, path});
        const Sound one = readWave(path);
        all.rate = one.rate;
        all.samples.insert(all.samples.end(), one.samples.begin(), one.samples.end());
    }
    return all;
}

Sound engineRendering(const QStringList& texts)
{
    Sound all{{}, SoundRecorder::rate};
    for (const std::vector<qint16>& one : synthesised(texts))
        all.samples.insert(all.samples.end(), one.begin(), one.end());
    return all;
}

VoiceVerdict identifyVoice(const Sound& recording, const QStringList& texts)
{
    const double flite = voiceDistance(recording, fliteRendering(texts));
    const double engine = voiceDistance(recording, engineRendering(texts));
    // Distances of 2 to flite and 3 to espeak-ng name flite with a margin of 3 / 2 - 1 = 0.5. A
    // tie names espeak-ng.
    const bool isFlite = flite < engine;
    return {isFlite ? u"flite"_s : u"espeak-ng"_s, (isFlite ? engine / flite : flite / engine) - 1,
            u"distance to flite %1, to espeak-ng %2"_s.arg(flite).arg(engine)};
}
