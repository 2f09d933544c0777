/*
 * Records the null sink's monitor through parecord into a raw file, and compares such a recording
 * with what the speech engine synthesises. start must come before samplesSoFar, soundAfter and
 * stop read the file; stop ends parecord and returns the whole recording. findUtterances renders
 * the earlier texts and the wanted texts in one helper process through synthesised, then walks the
 * recording's non-zero samples against each text's samples in order.
 */
#include "soundrecorder.h"

#include "aftertest.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

std::vector<qint16> toSamples(const QByteArray& bytes)
{
    // Any odd trailing byte is dropped; the bytes are copied as host-order 16-bit samples.
    std::vector<qint16> samples(size_t(bytes.size() / 2));
    if (!samples.empty())
        memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

} // namespace

bool SoundRecorder::available()
{
    if (!qEnvironmentVariableIsSet("PULSE_SERVER"))
        return false;
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"info"_s});
    return pactl.waitForFinished() && pactl.exitCode() == 0;
}

SoundRecorder::SoundRecorder()
    : m_dir(testFolder() + u"/recorder"_s)
{
    endWithTest(m_parecord);
}

void SoundRecorder::start()
{
    m_parecord.setStandardOutputFile(m_dir.filePath(u"recording.raw"_s));
    m_parecord.start(u"parecord"_s,
                     {u"--raw"_s, u"--latency-msec=20"_s, u"--format=s16le"_s, u"--channels=1"_s,
                      u"--rate=%1"_s.arg(rate), u"-d"_s, u"velmora_null.monitor"_s});
    m_parecord.waitForStarted();
    // Recording has begun once the first samples of silence are in.
    while (samplesSoFar() < rate / 20 && m_parecord.state() == QProcess::Running)
        QThread::msleep(5);
}

qint64 SoundRecorder::samplesSoFar() const
{
    return QFileInfo(m_dir.filePath(u"recording.raw"_s)).size() / 2;
}

bool SoundRecorder::soundAfter(qint64 sample) const
{
    QFile file(m_dir.filePath(u"recording.raw"_s));
    // Sample n starts at byte 2n of the raw file.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(sample * 2))
        return false;
    // The null sink plays exact zeros while nothing plays.
    const std::vector<qint16> samples = toSamples(file.readAll());
    return std::any_of(samples.begin(), samples.end(), [](qint16 s) { return s != 0; });
}

std::vector<qint16> SoundRecorder::stop()
{
    m_parecord.terminate();
    m_parecord.waitForFinished();
    QFile file(m_dir.filePath(u"recording.raw"_s));
    file.open(QIODevice::ReadOnly);
    return toSamples(file.readAll());
}

std::vector<std::vector<qint16>> synthesised(const QStringList& texts, const QString& voice)
{
    // For each text, its number of samples (32 bits) and its samples.
    QProcess render;
    endWithTest(render);
    render.start(QFile::decodeName(VELMORA_RENDER_SPEECH), QStringList{u"--voice="_s + voice} + texts);
    render.waitForFinished(60000);
    const QByteArray out = render.readAllStandardOutput();
    std::vector<std::vector<qint16>> found;
    // Reads count-prefixed blocks until fewer than 4 bytes remain, e.g. 10 bytes holding count 3
    // give one text of 3 samples.
    for (qsizetype at = 0; at + 4 <= out.size();) {
        quint32 count = 0;
        memcpy(&count, out.constData() + at, 4);
        found.push_back(toSamples(out.mid(at + 4, qsizetype(count) * 2)));
        at += 4 + qsizetype(count) * 2;
    }
    return found;
}

Utterances findUtterances(const std::vector<qint16>& samples, const QStringList& texts,
                          const QStringList& before, const QString& voice)
{
    const std::vector<std::vector<qint16>> rendered = synthesised(before + texts, voice);
    // One block per text is needed, those of before included, or the texts cannot be matched.
    if (rendered.size() != size_t(before.size() + texts.size()))
        return {{}, u"the engine did not synthesise the texts"_s};
    Utterances found;
    const auto at = [](qint64 sample) {
        // Formats a sample index as seconds, e.g. 44100 gives 2.000 s.
        return u"%1 s"_s.arg(double(sample) / SoundRecorder::rate, 0, 'f', 3);
    };
    qint64 i = 0;
    const qint64 n = qint64(samples.size());
    const auto skipSilence = [&] {
        while (i < n && samples[size_t(i)] == 0)
            ++i;
    };
    for (qsizetype t = 0; t < texts.size(); ++t) {
        const QString which = u"text %1 (\"%2\")"_s.arg(t + 1).arg(texts[t]);
        Burst span{-1, -1};
        for (qint16 expected : rendered[size_t(before.size() + t)]) {
            // Zero samples of the render are skipped, since silence in the recording is skipped
            // too and cannot be told apart from them.
            if (expected == 0)
                continue;
            skipSilence();
            if (i == n) {
                found.mismatch = u"the recording ends within %1"_s.arg(which);
                return found;
            }
            if (samples[size_t(i)] != expected) {
                found.mismatch = u"%1 differs from the sound heard at %2"_s.arg(which, at(i));
                return found;
            }
            if (span.start < 0)
                span.start = i;
            // end is one past the last matched sample; a text whose render is all zeros keeps the
            // span -1, -1.
            span.end = ++i;
        }
        found.spans.push_back(span);
    }
    skipSilence();
    // Anything non-zero left after the last text is reported, with its time.
    if (i < n)
        found.mismatch = u"sound heard at %1 after the last text"_s.arg(at(i));
    return found;
}
