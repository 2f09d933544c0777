#include "soundrecorder.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdlib>

namespace {

constexpr int threshold = 500; // of 32767: well above the null sink's silence

std::vector<qint16> toSamples(const QByteArray& bytes)
{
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
    pactl.start(u"pactl"_qs, {u"info"_qs});
    return pactl.waitForFinished() && pactl.exitCode() == 0;
}

void SoundRecorder::start()
{
    m_parecord.setStandardOutputFile(m_dir.filePath(u"recording.raw"_qs));
    m_parecord.start(u"parecord"_qs, {u"--raw"_qs, u"--latency-msec=20"_qs, u"--format=s16le"_qs,
                                      u"--channels=1"_qs, u"--rate=%1"_qs.arg(rate), u"-d"_qs,
                                      u"velmora_null.monitor"_qs});
    m_parecord.waitForStarted();
    // Recording has begun once the first samples of silence are in.
    while (samplesSoFar() < rate / 20 && m_parecord.state() == QProcess::Running)
        QThread::msleep(5);
}

qint64 SoundRecorder::samplesSoFar() const
{
    return QFileInfo(m_dir.filePath(u"recording.raw"_qs)).size() / 2;
}

bool SoundRecorder::soundAfter(qint64 sample) const
{
    QFile file(m_dir.filePath(u"recording.raw"_qs));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(sample * 2))
        return false;
    return !bursts(toSamples(file.readAll())).empty();
}

std::vector<qint16> SoundRecorder::stop()
{
    m_parecord.terminate();
    m_parecord.waitForFinished();
    QFile file(m_dir.filePath(u"recording.raw"_qs));
    file.open(QIODevice::ReadOnly);
    return toSamples(file.readAll());
}

std::vector<Burst> bursts(const std::vector<qint16>& samples, int minGap)
{
    std::vector<Burst> found;
    for (qint64 i = 0; i < qint64(samples.size()); ++i) {
        if (std::abs(samples[size_t(i)]) < threshold)
            continue;
        if (!found.empty() && i - found.back().end < minGap)
            found.back().end = i + 1;
        else
            found.push_back({i, i + 1});
    }
    return found;
}

std::vector<qint16> synthesised(const QString& text)
{
    // espeak-ng writes a WAV file at 22050 Hz, mono, 16 bits; its header is 44 bytes.
    QProcess espeak;
    espeak.start(u"espeak-ng"_qs, {u"--stdout"_qs, text});
    espeak.waitForFinished();
    return toSamples(espeak.readAllStandardOutput().mid(44));
}
