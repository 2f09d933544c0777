#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Which voice spoke a recording. Two engines' voices cannot be told apart sample by sample
// once a server has resampled them, so the recording's spectral envelope (mel cepstra of
// its sounding frames) is set against each voice's own rendering of the same texts by
// dynamic time warping, and the closer one wins.
struct Sound {
    std::vector<qint16> samples;
    int rate;
};

// The mean distance between the cepstra of two sounds, along the best alignment in time.
double voiceDistance(const Sound& a, const Sound& b);

// What the flite command renders for `texts`, one after the other.
Sound fliteRendering(const QStringList& texts);
// What the embedded engine renders for `texts` with the English voice, one after the other.
Sound engineRendering(const QStringList& texts);

struct VoiceVerdict {
    QString voice;  // "flite" or "espeak-ng"
    double margin;  // how much farther the other voice is, as a fraction of the nearer
    QString report; // both distances, for a failure message
};
VoiceVerdict identifyVoice(const Sound& recording, const QStringList& texts);
