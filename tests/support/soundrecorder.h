#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <vector>

// Records the monitor of the test sound server's null sink ("velmora_null") as 16-bit mono
// samples at `rate`, through parecord, into a file that grows while the program speaks.
class SoundRecorder {
public:
    static constexpr int rate = 22050;

    // Whether the test sound server is there (scripts/test starts it).
    static bool available();

    void start();
    // Samples recorded so far (the file may still grow).
    qint64 samplesSoFar() const;
    // Whether sound came in after the first `sample` samples; safe to ask from another thread.
    bool soundAfter(qint64 sample) const;
    std::vector<qint16> stop();

private:
    QTemporaryDir m_dir;
    QProcess m_parecord;
};

// The stretches of sound in a recording: runs of samples louder than the threshold,
// with gaps shorter than `minGap` samples bridged.
struct Burst {
    qint64 start;
    qint64 end;
    double seconds() const { return double(end - start) / SoundRecorder::rate; }
};
std::vector<Burst> bursts(const std::vector<qint16>& samples, int minGap = SoundRecorder::rate / 4);

// What espeak-ng synthesises for a text, as samples at SoundRecorder::rate.
std::vector<qint16> synthesised(const QString& text);
