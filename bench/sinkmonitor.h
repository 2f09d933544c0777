#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdexcept>
#include <thread>

// Reads the test sound server's null sink monitor on a thread of its own and notes when
// sound first and last came in after arm(), on the steady clock. A sample's time is that
// of the read that returned it, less the samples that follow it in the fragment; the
// recorder's own latency (a fragment or so) is not subtracted.
class SinkMonitor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int rate = 22050;
    static constexpr int fragmentSamples = rate / 200; // 5 ms
    static constexpr int silence = 64;                 // of 32767; the null sink's silence is 0

    SinkMonitor()
    {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = fragmentSamples * 2;
        int error = 0;
        m_stream = pa_simple_new(nullptr, "velmora bench", PA_STREAM_RECORD, "velmora_null.monitor",
                                 "sound clock", &sampleFormat, nullptr, &attr, &error);
        if (!m_stream)
            throw std::runtime_error(pa_strerror(error));
        m_thread = std::thread([this] { record(); });
    }
    ~SinkMonitor()
    {
        m_stop = true;
        m_thread.join();
        pa_simple_free(m_stream);
    }
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;

    // Forgets what was heard and listens from now on.
    void arm()
    {
        m_first = 0;
        m_last = 0;
        m_armedAt = now();
    }
    // Waits until nothing has been heard for `quiet`, so that sound still playing from
    // before is not taken for what comes next; then listens from now on.
    void armWhenQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300))
    {
        arm();
        const Clock::rep span = std::chrono::nanoseconds(quiet).count();
        while (now() - std::max(m_armedAt.load(), m_last.load()) < span)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        arm();
    }
    // Nanoseconds on the steady clock, 0 when nothing was heard since arm().
    Clock::rep firstSound() const { return m_first; }
    Clock::rep lastSound() const { return m_last; }

    static Clock::rep now() { return Clock::now().time_since_epoch().count(); }

private:
    void record()
    {
        std::int16_t fragment[fragmentSamples];
        while (!m_stop) {
            if (pa_simple_read(m_stream, fragment, sizeof fragment, nullptr) < 0)
                return;
            const Clock::rep readAt = now();
            if (m_armedAt == 0)
                continue;
            for (int i = 0; i < fragmentSamples; ++i) {
                if (std::abs(fragment[i]) <= silence)
                    continue;
                const Clock::rep at = readAt - Clock::rep(fragmentSamples - i) * 1000000000 / rate;
                if (at < m_armedAt)
                    continue;
                if (m_first == 0)
                    m_first = at;
                m_last = at;
            }
        }
    }

    pa_simple* m_stream;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<Clock::rep> m_armedAt = 0;
    std::atomic<Clock::rep> m_first = 0;
    std::atomic<Clock::rep> m_last = 0;
};
