#include "speechdvoice.h"

#include "answeringwait.h"
#include "voiceobject.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <speech-dispatcher/libspeechd.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long the greeting waits for the connection made ahead: starting the server, when the
// connection has to, was measured at 0.7-2.2 s.
constexpr auto connectLimit = 3s;
// How long the server may take to answer a cancel: a server that answers at all does so
// within milliseconds; one that is stopped or hung never does.
constexpr auto replyLimit = 2s;
// How long after it was handed over an utterance may take to begin: the first sound came
// after 25-550 ms, and an important message of another program may go first.
constexpr auto beginLimit = 5s;
// How long an utterance may take once begun: the voices at their default rate took up to
// 64 ms a character, so this leaves room for a rate twice as slow. A module that dies is
// noticed at once (its process is watched); this bounds one that hangs.
constexpr auto endLimitBase = 2s;
constexpr auto endLimitPerCharacter = 150ms;
// How long a line given up waits at most for the server's stream to play out what it was
// handed before the module died: about a second of it was heard.
constexpr auto quietLimit = 3s;

// A speechd.conf line's words; a word in double quotes may hold blanks.
QStringList configWords(const QString& line)
{
    QStringList words;
    qsizetype at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at].isSpace())
            ++at;
        if (at == line.size() || line[at] == u'#')
            break;
        QString word;
        if (line[at] == u'"') {
            const qsizetype end = line.indexOf(u'"', at + 1);
            word = line.mid(at + 1, end < 0 ? -1 : end - at - 1);
            at = end < 0 ? line.size() : end + 1;
        } else {
            while (at < line.size() && !line[at].isSpace())
                word += line[at++];
        }
        words << word;
    }
    return words;
}

// The language that speech-dispatcher is asked to speak in: the locale's, English for the
// C locale, which names none.
QString localeLanguage()
{
    const QLocale::Language language = QLocale::system().language();
    return language == QLocale::C ? u"en"_s : QLocale::languageToCode(language);
}

// A process as /proc/PID/stat tells of it.
struct ProcessStat {
    pid_t pid = 0;
    QByteArray name; // the program's, up to 15 characters
    char state = 0;  // 'R', 'S', 'T' and so on
    pid_t parent = 0;
    long long cpuTicks = 0; // user and system time used so far
};

// What /proc tells of process `pid`; a process that has gone has no state.
ProcessStat processStat(pid_t pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    const QByteArray line = file.read(1024);
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13 || fields[0].isEmpty())
        return {};
    return {pid, line.mid(open + 1, close - open - 1), fields[0][0], pid_t(fields[1].toLongLong()),
            fields[11].toLongLong() + fields[12].toLongLong()};
}

// Every process that /proc lists.
std::vector<ProcessStat> processStats()
{
    std::vector<ProcessStat> stats;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLongLong(&number));
        if (number) {
            if (ProcessStat stat = processStat(pid); stat.state != 0)
                stats.push_back(std::move(stat));
        }
    }
    return stats;
}

// The CPU time that process `pid` and every process it started, and so on, have used.
long long treeCpuTicks(pid_t pid)
{
    const std::vector<ProcessStat> all = processStats();
    std::vector<pid_t> tree{pid};
    long long ticks = 0;
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const ProcessStat& process : all) {
            if (process.pid == tree[i])
                ticks += process.cpuTicks;
            else if (process.parent == tree[i])
                tree.push_back(process.pid);
        }
    }
    return ticks;
}

// Whether process `pid` still works: neither ended (a process that has ended stays a
// zombie until its parent notices) nor stopped.
bool working(pid_t pid)
{
    const char state = processStat(pid).state;
    return state != 0 && state != 'Z' && state != 'X' && state != 'T' && state != 't';
}

// Whether process `pid` is stopped (by a signal or a debugger): it answers nothing until it
// is let go on, which may be never.
bool stopped(pid_t pid)
{
    const char state = processStat(pid).state;
    return state == 'T' || state == 't';
}

// What the sound server plays from the streams of some processes. What a stream reports of
// itself does not tell: speech-dispatcher 0.12 holds what it plays in a queue of its own
// and keeps its stream open with half a millisecond in it once the sound has ended, and
// PipeWire reports no buffer at all. So each such stream is listened to, through its
// sink's monitor, as peaks only, and its sound has ended once a quarter of a second of it
// has been silent. No sound server, or none that answers, plays nothing.
class PlayingStreams {
public:
    enum class Sound {
        None,    // nothing has sounded since the streams were first listened to
        Playing, // a stream sounds
        Ended,   // what sounded has ended
    };

    PlayingStreams()
        : m_loop(pa_mainloop_new())
    {
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Velmora");
        if (m_context &&
            pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    ~PlayingStreams()
    {
        for (auto& [index, ear] : m_ears) {
            pa_stream_set_read_callback(ear.stream, nullptr, nullptr);
            pa_stream_disconnect(ear.stream);
            pa_stream_unref(ear.stream);
        }
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_mainloop_free(m_loop);
    }
    PlayingStreams(const PlayingStreams&) = delete;
    PlayingStreams& operator=(const PlayingStreams&) = delete;

    Sound sound(const std::vector<pid_t>& processes, Clock::time_point deadline)
    {
        while (m_context && pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) || !iterate(deadline))
                return Sound::None;
        }
        if (!m_context)
            return Sound::None;
        Query<std::vector<Stream>> streams{&processes};
        if (!ask(pa_context_get_sink_input_info_list(m_context, &PlayingStreams::listed, &streams),
                 streams.done, deadline))
            return Sound::None;
        bool playing = false, ended = false;
        for (const Stream& stream : streams.answer) {
            if (stream.corked)
                continue;
            auto ear = m_ears.find(stream.index);
            if (ear == m_ears.end())
                ear = listen(stream, deadline);
            // A sound server that lets no one listen still tells of the buffer it holds.
            const bool heard =
                ear != m_ears.end() && pa_stream_get_state(ear->second.stream) != PA_STREAM_FAILED;
            if (heard ? ear->second.silentPeaks < silentPeaks : stream.buffered)
                playing = true;
            else if (heard && ear->second.sounded)
                ended = true;
        }
        return playing ? Sound::Playing : ended ? Sound::Ended : Sound::None;
    }

    // Takes in what the sound server has sent until `deadline`, or for a slice of it.
    bool iterate(Clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return false;
        return pa_mainloop_prepare(m_loop, int(std::min(left, 50ms).count()) * 1000) >= 0 &&
               pa_mainloop_poll(m_loop) >= 0 && pa_mainloop_dispatch(m_loop) >= 0;
    }

private:
    // Peaks a second, and how many in a row, below what counts as sound, end a stream's
    // sound: flite's quietest stretches within a line stay under 30 of 32767 for at most
    // 35 ms, and the pauses of voices between sentences are shorter than this.
    static constexpr int peakRate = 100;
    static constexpr int sampleRate = 8000;
    static constexpr int silentPeaks = peakRate / 4;
    static constexpr float silent = 1.0f / 1000;

    struct Stream {
        uint32_t index;
        uint32_t sink;
        bool corked;
        bool buffered;
    };
    struct Ear {
        pa_stream* stream;
        int silentPeaks = 0;  // the latest ones in a row, once any came
        bool sounded = false; // whether any peak was not silent
        float peak = 0;       // of the samples since the last peak
        int samples = 0;
    };
    template <class Answer> struct Query {
        const std::vector<pid_t>* processes;
        bool done = false;
        Answer answer{};
    };

    // Waits for the answer to `operation` until `deadline`.
    bool ask(pa_operation* operation, const bool& done, Clock::time_point deadline)
    {
        if (!operation)
            return false;
        while (!done && iterate(deadline)) {
        }
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

    static void listed(pa_context*, const pa_sink_input_info* info, int eol, void* data)
    {
        auto& query = *static_cast<Query<std::vector<Stream>>*>(data);
        if (eol) {
            query.done = true;
            return;
        }
        const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        const pid_t owner = process ? pid_t(QByteArray(process).toLongLong()) : 0;
        if (owner > 0 && std::ranges::count(*query.processes, owner) > 0)
            query.answer.push_back(
                {info->index, info->sink, info->corked != 0, info->buffer_usec > 0});
    }

    static void sinkFound(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto& query = *static_cast<Query<uint32_t>*>(data);
        if (eol)
            query.done = true;
        else
            query.answer = info->monitor_source;
    }

    // Starts listening to `stream` through its sink's monitor.
    std::map<uint32_t, Ear>::iterator listen(const Stream& stream, Clock::time_point deadline)
    {
        Query<uint32_t> monitor{nullptr, false, PA_INVALID_INDEX};
        if (!ask(pa_context_get_sink_info_by_index(m_context, stream.sink,
                                                   &PlayingStreams::sinkFound, &monitor),
                 monitor.done, deadline) ||
            monitor.answer == PA_INVALID_INDEX)
            return m_ears.end();
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, sampleRate, 1};
        pa_stream* ear = pa_stream_new(m_context, "Velmora's ear", &format, nullptr);
        if (!ear)
            return m_ears.end();
        const auto made = m_ears.emplace(stream.index, Ear{ear}).first;
        pa_stream_set_monitor_stream(ear, stream.index);
        pa_stream_set_read_callback(ear, &PlayingStreams::heard, &made->second);
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = sizeof(float) * sampleRate / 20; // handed over every 50 ms
        pa_stream_connect_record(ear, QByteArray::number(monitor.answer).constData(), &attributes,
                                 pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY));
        return made;
    }

    static void heard(pa_stream* stream, size_t, void* data)
    {
        Ear& ear = *static_cast<Ear*>(data);
        const void* bytes = nullptr;
        size_t size = 0;
        while (pa_stream_peek(stream, &bytes, &size) == 0 && size > 0) {
            const size_t samples = size / sizeof(float);
            for (size_t i = 0; i < samples; ++i) {
                // A hole in the data is a stretch that nothing was played in.
                float sample = 0;
                if (bytes)
                    std::memcpy(&sample, static_cast<const char*>(bytes) + i * sizeof sample,
                                sizeof sample);
                ear.peak = std::max(ear.peak, std::abs(sample));
                if (++ear.samples == sampleRate / peakRate) {
                    ear.silentPeaks = ear.peak < silent ? ear.silentPeaks + 1 : 0;
                    ear.sounded = ear.sounded || ear.peak >= silent;
                    ear.peak = 0;
                    ear.samples = 0;
                }
            }
            pa_stream_drop(stream);
        }
    }

    pa_mainloop* m_loop;
    pa_context* m_context = nullptr;
    std::map<uint32_t, Ear> m_ears; // by the stream listened to
};

// Tells that a line has been heard to its end before its end event comes, if ever:
// speech-dispatcher 0.12 sends that event once its stream has played all it was handed,
// and PipeWire 1.4's PulseAudio service holds the last few milliseconds of a stream, less
// than one of its cycles, back until more comes. The line has ended once its sound has
// ended and, for three quarters of a second more, the module and every process it
// started (a synthesis server) have used no CPU time: sound that a module makes slower
// than it is played pauses only while the module works, and the pauses that voices make
// between sentences are shorter than that second in all: flite's last at most 60 ms even
// at its slowest rate, and espeak-ng's, the longest seen, 0.34 s at its usual rate and
// just under a second at its slowest.
class SoundEnd {
public:
    SoundEnd(std::vector<pid_t> processes, pid_t module)
        : m_processes(std::move(processes))
        , m_module(module)
    {
    }

    bool reached()
    {
        const auto now = Clock::now();
        if (m_module <= 0 ||
            m_streams.sound(m_processes, now + lookLimit) != PlayingStreams::Sound::Ended) {
            m_quietSince.reset();
            return false;
        }
        const long long ticks = treeCpuTicks(m_module);
        if (!m_quietSince || ticks != m_ticks) {
            m_quietSince = now;
            m_ticks = ticks;
            return false;
        }
        return now - *m_quietSince >= idleEnough;
    }

private:
    // A look at the streams takes one answer of the sound server, which a server that
    // answers gives within milliseconds.
    static constexpr auto lookLimit = 200ms;
    static constexpr auto idleEnough = 750ms;

    PlayingStreams m_streams;
    const std::vector<pid_t> m_processes;
    const pid_t m_module;
    std::optional<Clock::time_point> m_quietSince; // with the CPU time used until then
    long long m_ticks = 0;
};

// The client library's functions, found at run time: the program works without it.
struct SpeechdLibrary {
    decltype(&spd_open2) open2;
    decltype(&spd_close) close;
    decltype(&spd_list_modules) listModules;
    decltype(&free_spd_modules) freeModules;
    decltype(&spd_set_output_module) setOutputModule;
    decltype(&spd_set_language) setLanguage;
    decltype(&spd_set_notification_on) setNotificationOn;
    decltype(&spd_say) say;
    decltype(&spd_cancel) cancel;

    bool load()
    {
        void* handle = dlopen("libspeechd.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        const auto find = [&](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            return function != nullptr;
        };
        // The library stays loaded for the rest of the run: its event thread may still be
        // ending when the connection is closed.
        return find(open2, "spd_open2") && find(close, "spd_close") &&
               find(listModules, "spd_list_modules") && find(freeModules, "free_spd_modules") &&
               find(setOutputModule, "spd_set_output_module") &&
               find(setLanguage, "spd_set_language") &&
               find(setNotificationOn, "spd_set_notification_on") && find(say, "spd_say") &&
               find(cancel, "spd_cancel");
    }
};

// One connection to speech-dispatcher per process, made ahead on a thread of its own and
// used only while nothing has gone wrong with it: after a failure the rest of the run
// speaks through the embedded engine, since a server that failed once would cost each
// line a deadline before it is heard.
//
// The library waits for each of the server's answers without limit, so every call on the
// connection is made on that same thread, the connection's worker, and the user-interface
// thread waits for it with a deadline, answering the window system meanwhile. A call that
// misses its deadline leaves the worker inside the library, perhaps for good (a server
// that is stopped or hung): the connection is then given up, and only the worker, once
// the call returns, if ever, closes it. Such a worker holds only the dispatcher, which is
// never destroyed, the connection and its job, which it shares; at exit it is not waited
// for, and ends with the process.
class Dispatcher {
public:
    // Never destroyed: a worker may be held in the library for the rest of the run.
    static Dispatcher& instance()
    {
        static Dispatcher* dispatcher = new Dispatcher;
        return *dispatcher;
    }

    void startAhead()
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::NotStarted)
            return;
        // Read here rather than on the thread: the file is small, and a Qt object made on
        // another thread before the application would take that thread for the main one.
        const QString language = localeLanguage();
        QFile file(speechDispatcherConfigPath());
        const QString module = file.open(QIODevice::ReadOnly)
                                   ? chosenSpeechModule(file.read(1 << 20), language)
                                   : QString();
        if (module.isEmpty()) {
            m_state = State::Unused;
            return;
        }
        m_state = State::Starting;
        std::thread([this, module = module.toUtf8(), language = language.toUtf8()] {
            // The library writes to the server's socket with no guard against SIGPIPE,
            // which would end the program once the server has gone. Held back on this
            // thread and on the library's event thread, which it starts, a write to a
            // server that has gone only fails.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (SPDConnection* connection = connect(module, language))
                work(connection);
        }).detach();
    }

    // Whether the connection is there to speak with; waits for it a bounded time at the
    // first utterance, not at later ones.
    bool ready()
    {
        startAhead();
        std::unique_lock lock(m_mutex);
        if (!m_waitedForStart) {
            m_waitedForStart = true;
            m_changed.wait_for(lock, connectLimit, [this] { return m_state != State::Starting; });
        }
        return m_state == State::Ready;
    }

    // Speaks through the chosen module and returns true once the utterance has ended, or
    // false, with the connection given up, when it could not be heard to its end.
    bool speak(const QString& text)
    {
        // The server's answer is part of the line's beginning: a server busy with another
        // program's messages may be slow to give it.
        const auto beginBy = Clock::now() + beginLimit;
        const int id = call(
            [utf8 = text.toUtf8()](const SpeechdLibrary& library, SPDConnection* connection) {
                return library.say(connection, SPD_MESSAGE, utf8.constData());
            },
            beginBy);
        if (id < 0)
            return fail();
        if (waitUntil(Event::Begin, id, beginBy) < Event::Begin)
            return fail(id);
        // The module speaking it: a module that dies sends no event.
        m_module = childProcess(m_server, m_moduleBinary);
        const auto endLimit = endLimitBase + endLimitPerCharacter * text.size();
        SoundEnd soundEnd({m_server, m_module}, m_module);
        const Event event =
            waitUntil(Event::End, id, Clock::now() + endLimit, [&] { return soundEnd.reached(); });
        if (event != Event::End && event != Event::Heard)
            return fail(id);
        // Heard without its end, the line is still the server's, which would hold the next
        // one back behind it: it is let go of the few milliseconds it still holds.
        if (event == Event::Heard)
            call(cancelAll);
        std::lock_guard lock(m_mutex);
        m_events.erase(size_t(id));
        m_finished = size_t(id);
        m_module = 0;
        return true;
    }

private:
    enum class State { NotStarted, Starting, Ready, Unused };
    // Heard: the line's sound has ended, with no end event yet.
    enum class Event { None, Begin, End, Interrupted, Lost, Heard };
    // A call on the connection, handed to the worker. Shared with it, since a worker held
    // in the library may come back after the caller has given the call up.
    struct Job {
        using Function = std::function<int(const SpeechdLibrary&, SPDConnection*)>;
        Function call;
        bool done = false;
        int result = -1;
    };

    // The connection, or null when none could be made to be used.
    SPDConnection* connect(const QByteArray& module, const QByteArray& language)
    {
        SPDConnection* connection = nullptr;
        if (m_library.load()) {
            char* error = nullptr;
            connection =
                m_library.open2("velmora", "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
            free(error);
        }
        // Set before the server is asked for any event.
        if (connection) {
            connection->callback_begin = connection->callback_end = connection->callback_cancel =
                connection->callback_pause = notified;
        }
        if (connection && !(moduleAvailable(connection, module) &&
                            m_library.setOutputModule(connection, module.constData()) == 0 &&
                            m_library.setLanguage(connection, language.constData()) == 0 &&
                            m_library.setNotificationOn(
                                connection, SPDNotification(SPD_BEGIN | SPD_END | SPD_CANCEL |
                                                            SPD_PAUSE)) == 0)) {
            m_library.close(connection);
            connection = nullptr;
        }
        std::lock_guard lock(m_mutex);
        // The server starts each module as its own program, named after the module.
        m_moduleBinary = "sd_" + module;
        m_connection = connection;
        m_socket = connection ? connection->socket : -1;
        m_server = connection ? serverProcess() : 0;
        m_state = connection ? State::Ready : State::Unused;
        m_changed.notify_all();
        return connection;
    }

    // The worker: makes the calls handed to it, one at a time, and closes the connection
    // once it has been given up and nothing is left to make.
    void work(SPDConnection* connection)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_job || !m_connection; });
            if (!m_job)
                break;
            const std::shared_ptr<Job> job = std::exchange(m_job, nullptr);
            lock.unlock();
            const int result = job->call(m_library, connection);
            lock.lock();
            job->result = result;
            job->done = true;
            m_changed.notify_all();
        }
        lock.unlock();
        m_library.close(connection);
    }

    // Hands `job` to the worker.
    std::shared_ptr<Job> post(const Job::Function& function)
    {
        auto job = std::make_shared<Job>(Job{function});
        std::lock_guard lock(m_mutex);
        m_job = job;
        m_changed.notify_all();
        return job;
    }

    // Has the worker make `function` and gives what it returned, or -1 when the server did
    // not answer by `deadline` or was found stopped; the connection is then given up, and a
    // call the worker had not yet begun is not made.
    int call(const Job::Function& function, Clock::time_point deadline = Clock::now() + replyLimit)
    {
        const std::shared_ptr<Job> job = post(function);
        waitAnswering(
            [&] {
                std::lock_guard lock(m_mutex);
                return job->done;
            },
            [&](std::chrono::milliseconds limit) {
                // A stopped server answers nothing until it is let go on, which may be never.
                if (stopped(m_server))
                    return false;
                std::unique_lock lock(m_mutex);
                m_changed.wait_for(lock, limit, [&] { return job->done; });
                return true;
            },
            deadline - Clock::now());
        std::lock_guard lock(m_mutex);
        if (job->done)
            return job->result;
        if (m_job == job)
            m_job = nullptr;
        giveUp();
        return -1;
    }

    // From now on the engine speaks; the worker closes the connection. Called with the lock
    // held.
    void giveUp()
    {
        m_connection = nullptr;
        m_state = State::Unused;
        m_events.clear();
        m_module = 0;
        m_changed.notify_all();
    }

    bool moduleAvailable(SPDConnection* connection, const QByteArray& module)
    {
        char** modules = m_library.listModules(connection);
        bool found = false;
        for (char** name = modules; name && *name; ++name)
            found = found || module == *name;
        m_library.freeModules(modules);
        return found;
    }

    static int cancelAll(const SpeechdLibrary& library, SPDConnection* connection)
    {
        return library.cancel(connection);
    }

    // The library's event thread calls this for each event of every utterance.
    static void notified(size_t id, size_t, SPDNotificationType type)
    {
        Dispatcher& dispatcher = instance();
        std::lock_guard lock(dispatcher.m_mutex);
        // The cancel of a line heard to its end.
        if (id <= dispatcher.m_finished)
            return;
        Event& event = dispatcher.m_events[id];
        if (type == SPD_EVENT_BEGIN)
            event = std::max(event, Event::Begin);
        else if (type == SPD_EVENT_END)
            event = std::max(event, Event::End);
        else // cancelled or paused by someone else: this program asks for neither
            event = Event::Interrupted;
        dispatcher.m_changed.notify_all();
    }

    // Whether the server has closed the connection, which the library tells no one, has
    // been stopped, so that it will tell nothing, or the module speaking has died or been
    // stopped, which the server tells no one: a stopped module would seem to have made the
    // whole line.
    bool connectionLost() const
    {
        return socketClosed() || stopped(m_server) || (m_module > 0 && !working(m_module));
    }

    // Read on the user-interface thread while the worker may be in a call: the socket is
    // the connection's until the worker closes it, which it does only once given up.
    bool socketClosed() const
    {
        pollfd socket{m_socket, POLLRDHUP, 0};
        return poll(&socket, 1, 0) != 0;
    }

    pid_t serverProcess() const
    {
        ucred peer{};
        socklen_t size = sizeof peer;
        return getsockopt(m_socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
    }

    // Waits until utterance `id` has reached `wanted`, went wrong, was `heard` to its end
    // (when given), or `deadline` passed, and gives where it stands. It looks in short
    // slices at whether the event is there or the connection has gone, and answers the
    // window system in between, as a line played by the embedded engine does.
    Event waitUntil(Event wanted, int id, Clock::time_point deadline,
                    const std::function<bool()>& heard = {})
    {
        Event event = Event::None;
        // Called with the lock held.
        const auto reached = [&] {
            const auto found = m_events.find(size_t(id));
            event = found == m_events.end() ? Event::None : found->second;
            return event >= wanted;
        };
        const auto slice = [&](std::chrono::milliseconds limit) {
            {
                std::unique_lock lock(m_mutex);
                if (connectionLost()) {
                    event = Event::Lost;
                    return false;
                }
                if (m_changed.wait_for(lock, limit, reached))
                    return true;
            }
            if (heard && heard()) {
                event = Event::Heard;
                return false;
            }
            return true;
        };
        waitAnswering(
            [&] {
                std::lock_guard lock(m_mutex);
                return reached();
            },
            slice, deadline - Clock::now());
        return event;
    }

    // Gives the connection up, so that what the server still holds of the line (another
    // module may take it over) is not heard on top of the engine's. A server whose module
    // died goes on playing what it had already been handed, a second of it and more, and
    // a module whose server was stopped may go on speaking the line, so the engine waits
    // for that to end.
    bool fail(int id = -1)
    {
        const pid_t server = m_server, module = m_module;
        if (id >= 0 && !socketClosed()) {
            // A stopped server reads the cancel when it goes on, if ever.
            if (stopped(server))
                post(cancelAll);
            else
                call(cancelAll);
        }
        {
            std::lock_guard lock(m_mutex);
            giveUp();
        }
        if (id >= 0)
            waitUntilQuiet({server, module});
        return false;
    }

    static void waitUntilQuiet(const std::vector<pid_t>& processes)
    {
        const auto deadline = Clock::now() + quietLimit;
        PlayingStreams streams;
        // Each look is bounded, so that a sound server slow to answer still lets the window
        // system be answered between two looks.
        const auto look = [&] {
            return streams.sound(processes, std::min(deadline, Clock::now() + 1s)) !=
                   PlayingStreams::Sound::Playing;
        };
        waitAnswering(
            look,
            [&](std::chrono::milliseconds limit) {
                streams.iterate(Clock::now() + limit);
                return true;
            },
            deadline - Clock::now());
    }

    SpeechdLibrary m_library{};
    std::mutex m_mutex;
    std::condition_variable m_changed; // events, jobs handed over and made, the state
    State m_state = State::NotStarted;
    bool m_waitedForStart = false;
    SPDConnection* m_connection = nullptr; // while it may be used; the worker's own
    std::shared_ptr<Job> m_job;            // handed to the worker, not yet taken
    int m_socket = -1;
    pid_t m_server = 0;
    QByteArray m_moduleBinary;
    pid_t m_module = 0;               // the module's process while it speaks, when it was found
    std::map<size_t, Event> m_events; // by utterance, as far as the server has told
    size_t m_finished = 0;            // the latest utterance heard to its end
};

class ChosenVoice final : public VoiceObject {
public:
    explicit ChosenVoice(CLSID embedded)
        : m_embedded(embedded)
    {
    }

private:
    // A line that speech-dispatcher could not speak to its end is spoken again by the
    // embedded engine: the user hears it whole, and a failure of the sound itself reaches
    // the error display as the engine reports it.
    HRESULT speak(BSTR& text, EXCEPINFO* excepInfo) override
    {
        // speech-dispatcher refuses a message with nothing to say, which would count as a
        // failure: such a line, a blank one between paragraphs, is heard as the engine
        // hears it, as nothing.
        if (text.trimmed().isEmpty())
            return S_OK;
        Dispatcher& dispatcher = Dispatcher::instance();
        if (dispatcher.ready() && dispatcher.speak(text))
            return S_OK;
        DispatchPtr engine;
        HRESULT hr =
            CoCreateInstance(m_embedded, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &engine);
        if (FAILED(hr))
            return hr;
        VARIANT args[2];
        args[0].vt = VT_I4;
        args[1].vt = VT_BSTR;
        args[1].bstrVal = text;
        DISPPARAMS params{args, nullptr, 2, 0};
        const QString name = u"Speak"_s;
        DISPID dispId = 0;
        hr = engine->GetIDsOfNames(IID_NULL, &name, 1, GetThreadLocale(), &dispId);
        if (SUCCEEDED(hr))
            hr = engine->Invoke(dispId, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, excepInfo,
                                nullptr);
        return hr;
    }

    const CLSID m_embedded;
};

} // namespace

QString chosenSpeechModule(const QByteArray& config, const QString& language)
{
    QString chosen, forLanguage;
    for (const QString& line : QString::fromUtf8(config).split(u'\n')) {
        const QStringList words = configWords(line);
        if (words.size() == 2 && words[0].compare(u"DefaultModule", Qt::CaseInsensitive) == 0)
            chosen = words[1];
        else if (words.size() == 3 &&
                 words[0].compare(u"LanguageDefaultModule", Qt::CaseInsensitive) == 0 &&
                 words[1].compare(language, Qt::CaseInsensitive) == 0)
            forLanguage = words[2];
    }
    const QString module = forLanguage.isEmpty() ? chosen : forLanguage;
    return module == u"espeak-ng" || module == u"espeak" ? QString() : module;
}

QString speechDispatcherConfigPath()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configHome.startsWith(u'/'))
        configHome = qEnvironmentVariable("HOME") + u"/.config"_s;
    const QString own = configHome + u"/speech-dispatcher/speechd.conf"_s;
    return QFile::exists(own) ? own : u"/etc/speech-dispatcher/speechd.conf"_s;
}

pid_t childProcess(pid_t parent, const QByteArray& name)
{
    if (parent <= 0)
        return 0;
    for (const ProcessStat& process : processStats()) {
        if (process.parent == parent && process.name == name.left(15))
            return process.pid;
    }
    return 0;
}

void startSpeechDispatcherAhead()
{
    Dispatcher::instance().startAhead();
}

std::unique_ptr<ClassRegistration> registerChosenVoice(const CLSID& embedded)
{
    return std::make_unique<ClassRegistration>(voiceProgId, [embedded](DispatchPtr& object) {
        // Without a chosen module the object is the embedded engine's own, failures and all.
        if (!Dispatcher::instance().ready())
            return CoCreateInstance(embedded, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                    &object);
        object = std::make_unique<ChosenVoice>(embedded);
        return S_OK;
    });
}
