#include "audiooutput.h"

#include "answeringwait.h"

#include <algorithm>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The server holds up to this much ahead of what is heard, so that a busy moment of the
// calling thread (the engine renders far faster than it is heard) leaves no gap. It adds
// nothing to the first sound, which plays as soon as `startAfter` is in, nor to the wait
// after the last one, and the device's own latency is left to the server.
constexpr auto bufferedAhead = 2s;
constexpr auto startAfter = 20ms;

void storeSuccess(pa_stream*, int success, void* result)
{
    *static_cast<int*>(result) = success;
}

} // namespace

AudioOutput::AudioOutput(int sampleRate)
    : m_sampleRate(sampleRate)
    , m_loop(pa_mainloop_new())
{
}

AudioOutput::~AudioOutput()
{
    close();
    if (m_loop)
        pa_mainloop_free(m_loop);
}

bool AudioOutput::open()
{
    if (m_context) {
        // A server that went away while the stream was idle has left its hang-up waiting.
        dispatchPending();
        if (!broken())
            return true;
        close();
    }
    if (!m_loop)
        return false; // no memory for it when the object was made
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Velmora");
    if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !waitFor([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                 stallLimit)) {
        close();
        return false;
    }

    const pa_sample_spec format{PA_SAMPLE_S16NE, uint32_t(m_sampleRate), 1};
    const auto bytes = [&](std::chrono::microseconds time) {
        return uint32_t(pa_usec_to_bytes(pa_usec_t(time.count()), &format));
    };
    pa_buffer_attr buffer;
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = bytes(bufferedAhead);
    buffer.prebuf = bytes(startAfter);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(-1);
    m_stream = pa_stream_new(m_context, "Speech", &format, nullptr);
    m_corked = true;
    m_pending = false;
    if (!m_stream ||
        pa_stream_connect_playback(m_stream, nullptr, &buffer, PA_STREAM_START_CORKED, nullptr,
                                   nullptr) < 0 ||
        !waitFor([this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; }, stallLimit)) {
        close();
        return false;
    }
    return true;
}

bool AudioOutput::write(const std::int16_t* samples, std::size_t count)
{
    if (!m_stream)
        return false;
    if (m_corked) {
        // Taken in order with the samples that follow; nothing to wait for.
        pa_operation* uncork = pa_stream_cork(m_stream, 0, nullptr, nullptr);
        if (!uncork) {
            close();
            return false;
        }
        pa_operation_unref(uncork);
        m_corked = false;
    }
    auto data = reinterpret_cast<const char*>(samples);
    std::size_t left = count * sizeof *samples;
    while (left > 0) {
        std::size_t room = 0;
        const bool writable = waitFor(
            [&] {
                room = pa_stream_writable_size(m_stream);
                return room > 0 && room != std::size_t(-1);
            },
            stallLimit);
        const std::size_t chunk = std::min(left, room);
        if (!writable || pa_stream_write(m_stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            close();
            return false;
        }
        m_pending = true;
        data += chunk;
        left -= chunk;
        dispatchPending(); // sends the samples now rather than at the next wait
    }
    if (broken()) {
        close();
        return false;
    }
    return true;
}

bool AudioOutput::drain()
{
    if (!m_stream)
        return false;
    if (m_pending) {
        if (!streamOperation(pa_stream_drain, stallLimit + bufferedAhead))
            return false;
        m_pending = false;
        // PipeWire's PulseAudio service reads on past the end of what was written while
        // the drain plays out, so the next samples would land behind where it reads and be
        // lost: the flush brings the two together again. PulseAudio has nothing to flush.
        if (!streamOperation(pa_stream_flush, stallLimit))
            return false;
    }
    if (!m_corked) {
        const auto cork = [](pa_stream* stream, pa_stream_success_cb_t done, void* result) {
            return pa_stream_cork(stream, 1, done, result);
        };
        if (!streamOperation(cork, stallLimit))
            return false;
        m_corked = true;
    }
    return true;
}

// Runs the connection's events until `done` holds, answering the window system meanwhile;
// false when the connection breaks first or nothing brings `done` about within `limit`.
template <class Done> bool AudioOutput::waitFor(Done done, Clock::duration limit)
{
    const auto pollSlice = [this](std::chrono::milliseconds slice) {
        const auto timeout = std::chrono::microseconds(slice);
        return pa_mainloop_prepare(m_loop, int(timeout.count())) >= 0 &&
               pa_mainloop_poll(m_loop) >= 0 && pa_mainloop_dispatch(m_loop) >= 0;
    };
    return waitAnswering([&] { return broken() || done(); }, pollSlice, limit) && !broken();
}

// Runs a stream operation that reports whether it succeeded; a stream on which one fails
// is closed, to be opened anew for the next utterance.
template <class Start> bool AudioOutput::streamOperation(Start start, Clock::duration limit)
{
    int succeeded = 0;
    if (waitForOperation(start(m_stream, storeSuccess, &succeeded), limit) && succeeded)
        return true;
    close();
    return false;
}

// Waits for an operation whose callback stores its success; an operation that does not
// finish is cancelled, so that its callback never runs after this returns.
bool AudioOutput::waitForOperation(pa_operation* operation, Clock::duration limit)
{
    if (!operation)
        return false;
    const bool finished = waitFor(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, limit);
    const bool done = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool AudioOutput::broken() const
{
    if (!m_context)
        return true;
    const pa_context_state_t context = pa_context_get_state(m_context);
    if (context == PA_CONTEXT_FAILED || context == PA_CONTEXT_TERMINATED)
        return true;
    if (!m_stream)
        return false;
    const pa_stream_state_t stream = pa_stream_get_state(m_stream);
    return stream == PA_STREAM_FAILED || stream == PA_STREAM_TERMINATED;
}

// Handles what has come in and sends what is queued, without waiting.
void AudioOutput::dispatchPending()
{
    for (int i = 0; i < 100 && pa_mainloop_iterate(m_loop, 0, nullptr) > 0; ++i) {
    }
}

void AudioOutput::close()
{
    if (m_stream) {
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}
