#pragma once

#include "soundrecorder.h"

#include <atomic>
#include <chrono>
#include <thread>

// Does `act` on a thread of its own once the recording has sound after `from`, while the
// test's thread is held in SpeakText; notes when it acted.
class WhenHeard {
public:
    template <class Act>
    WhenHeard(const SoundRecorder& recorder, qint64 from, Act act)
        : m_thread([this, &recorder, from, act] {
            while (!recorder.soundAfter(from) && !m_cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (m_cancelled)
                return;
            m_actedAt = std::chrono::steady_clock::now();
            m_acted = true;
            act();
        })
    {
    }
    ~WhenHeard()
    {
        m_cancelled = true;
        m_thread.join();
    }
    bool acted() const { return m_acted; }
    std::chrono::steady_clock::time_point actedAt() const { return m_actedAt; }

private:
    std::atomic<bool> m_cancelled = false;
    std::atomic<bool> m_acted = false;
    std::chrono::steady_clock::time_point m_actedAt;
    std::thread m_thread;
};
