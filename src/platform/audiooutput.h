#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

struct pa_context;
struct pa_mainloop;
struct pa_operation;
struct pa_stream;

// Plays 16-bit mono samples on the sound server through a connection of its own, blocking
// the calling thread, which still answers the window system meanwhile (waitAnswering):
// write() returns once the samples are in the server's buffer, drain() once they have been
// played. Any failure (no server, the server refusing the stream,
// going away or taking no audio for `stallLimit`) closes the connection and makes the
// call return false; the next open() connects anew. The object may be used from any
// thread, but from one at a time: open() can run ahead of the first utterance on another
// thread, joined before the next call.
class AudioOutput {
public:
    // How long the server may go without taking audio or answering before it counts as lost.
    static constexpr std::chrono::milliseconds stallLimit{3000};

    explicit AudioOutput(int sampleRate);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Connects and opens the stream, unless both are open and the server is still there.
    bool open();
    // Queues samples, waiting while the server's buffer is full.
    bool write(const std::int16_t* samples, std::size_t count);
    // Waits until everything written has been heard, then pauses the stream so that the
    // server's device may sleep until the next write.
    bool drain();

private:
    template <class Done> bool waitFor(Done done, std::chrono::steady_clock::duration limit);
    bool waitForOperation(pa_operation* operation, std::chrono::steady_clock::duration limit);
    template <class Start>
    bool streamOperation(Start start, std::chrono::steady_clock::duration limit);
    bool broken() const;
    void dispatchPending();
    void close();

    const int m_sampleRate;
    pa_mainloop* m_loop;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    bool m_corked = true;
    bool m_pending = false; // samples written since the last drain
};
