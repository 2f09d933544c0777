#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

// Records the monitor of the test sound server's null sink ("velmora_null") as 16-bit mono
// samples at `rate`, through parecord, into a file that grows while the program speaks.
class SoundRecorder {
public:
    static constexpr int rate = 22050;

    SoundRecorder();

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

// A stretch of a recording, [start, end) in samples.
struct Burst {
    qint64 start;
    qint64 end;
    double seconds() const { return double(end - start) / SoundRecorder::rate; }
};

// What the engine synthesises for each of `texts`, spoken in turn in one process with the
// voice for the language `voice`, as samples at SoundRecorder::rate. The engine carries
// state from one utterance to the next, so an utterance is the program's only after the
// same ones before.
std::vector<std::vector<qint16>> synthesised(const QStringList& texts,
                                             const QString& voice = QStringLiteral("en"));

// Where a recording holds `texts` spoken one after the other, after the engine spoke
// `before` earlier in the process (not in the recording). The null sink plays exact
// zeros while nothing plays and passes what the program plays through untouched, so the
// samples other than zero are, in order, those the engine synthesises for each text with
// the voice for the language `voice`; gaps of silence, the engine's own or a loaded
// server's, do not count.
struct Utterances {
    std::vector<Burst> spans; // from the first to the last sample of each text's sound
    QString mismatch;         // how the recording differs; empty when it holds just these
};
Utterances findUtterances(const std::vector<qint16>& samples, const QStringList& texts,
                          const QStringList& before = {},
                          const QString& voice = QStringLiteral("en"));
