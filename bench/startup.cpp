// Start-up as the user meets it, on a private Xvfb display and the test sound server
// (PULSE_SERVER; bench/run starts it), against a minimal Qt Widgets program showing an
// empty window and against the engine's own command:
// - the time from starting the program to its reader window being mapped, less the
//   greeting's own audio, against the minimal window being mapped;
// - the time from starting the program to the greeting's first sound at the sound
//   server, against `espeak-ng "Welcome."` started the same way, taking turns;
// - how long after the greeting's last sound the reader window is mapped;
// - the resident memory of the idle program against that of the minimal window.
// Mapping is seen from outside, as the X server reports it; sound as the null sink's
// monitor plays it. All three run as a desktop starts them, with a session bus and a
// runtime folder (both private to the benchmark): with no bus, Qt's accessibility
// support has libdbus start one through dbus-launch at the first control, and waits.
// Usage: startup [runs] [program] (default 15 runs of the program built alongside;
// another build of it can be given to compare).
#include "median.h"
#include "resident.h"
#include "sinkmonitor.h"
#include "summary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <vector>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int silence = SinkMonitor::silence;

struct Greeting {
    double wavMs;
    double soundFromMs;
    double soundToMs;
};

// The greeting as the engine's command renders it: 16-bit mono WAV on its standard output.
Greeting measureGreeting()
{
    QProcess espeak;
    espeak.start(u"espeak-ng"_s, {u"--stdout"_s, u"Welcome."_s});
    if (!espeak.waitForFinished() || espeak.exitCode() != 0)
        throw std::runtime_error("espeak-ng did not render the greeting");
    const QByteArray wav = espeak.readAllStandardOutput();
    const qsizetype fmt = wav.indexOf("fmt ");
    const qsizetype data = wav.indexOf("data");
    if (!wav.startsWith("RIFF") || fmt < 0 || data < 0)
        throw std::runtime_error("espeak-ng wrote no WAV");
    quint32 rate = 0;
    std::memcpy(&rate, wav.constData() + fmt + 12, sizeof rate);
    // The data chunk's size is not filled in when written to a pipe; it runs to the end.
    const auto* samples = reinterpret_cast<const qint16*>(wav.constData() + data + 8);
    const qsizetype count = (wav.size() - data - 8) / 2;
    qsizetype first = count;
    qsizetype last = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(samples[i]) > silence) {
            first = std::min(first, i);
            last = i + 1;
        }
    }
    const auto ms = [rate](qsizetype n) { return double(n) * 1000 / rate; };
    return {ms(count), ms(first), ms(last)};
}

// A private Xvfb display and a connection to it that hears every top-level window being
// mapped: the moment is taken from the server's notification, with nothing polling
// alongside the program measured.
class Display {
public:
    Display()
    {
        m_number = 71;
        while (QFile::exists(u"/tmp/.X%1-lock"_s.arg(m_number)) ||
               QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(m_number)))
            ++m_number;
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        // Should this benchmark die of an error, the server goes with it.
        m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(u"Xvfb"_s,
                       {name(), u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s});
        for (int i = 0; i < 500 && m_server.state() != QProcess::NotRunning; ++i) {
            m_connection = xcb_connect(qPrintable(name()), nullptr);
            if (!xcb_connection_has_error(m_connection))
                break;
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            QThread::msleep(20);
        }
        if (!m_connection)
            throw std::runtime_error("Xvfb did not start");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &events);
        m_utf8Name = atom("_NET_WM_NAME");
        m_utf8String = atom("UTF8_STRING");
    }
    ~Display()
    {
        xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished();
    }

    QString name() const { return u":%1"_s.arg(m_number); }

    void addTo(QProcessEnvironment& environment) const
    {
        environment.insert(u"DISPLAY"_s, name());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
    }

    // Drops the notifications of windows mapped before.
    void forgetEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Waits until a window titled `title` is mapped; false when `program` ends first or
    // nothing is mapped for 30 s.
    bool waitMapped(const QString& title, QProcess& program)
    {
        const QDeadlineTimer deadline(30000);
        pollfd server{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!deadline.hasExpired()) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (xcb_connection_has_error(m_connection))
                    throw std::runtime_error("lost the connection to Xvfb");
                if (poll(&server, 1, 100) == 0 && program.waitForFinished(0))
                    return false;
                continue;
            }
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
            std::free(event);
            if (mapped && windowTitle(window) == title)
                return true;
        }
        return false;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        const auto cookie = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    QString windowTitle(xcb_window_t window)
    {
        const auto cookie =
            xcb_get_property(m_connection, 0, window, m_utf8Name, m_utf8String, 0, 256);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
        QString title;
        if (reply) {
            title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                      xcb_get_property_value_length(reply));
        }
        std::free(reply);
        return title;
    }

    int m_number;
    QProcess m_server;
    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_utf8Name = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
};

// What a desktop session gives the programs it starts: a session bus of its own (a
// dbus-daemon that ends with this benchmark) and a runtime folder.
class Session {
public:
    Session()
    {
        if (!m_runtime.isValid())
            throw std::runtime_error("no runtime folder");
        m_bus.setStandardErrorFile(QProcess::nullDevice());
        m_bus.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        while (!m_bus.canReadLine() && m_bus.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (m_address.isEmpty())
            throw std::runtime_error("dbus-daemon did not start");
    }
    ~Session()
    {
        m_bus.terminate();
        m_bus.waitForFinished();
    }

    void addTo(QProcessEnvironment& environment) const
    {
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_bus;
    QString m_address;
};

double msBetween(SinkMonitor::Clock::rep from, SinkMonitor::Clock::rep to)
{
    return double(to - from) / 1e6;
}

// What one start of a windowed program gave, in milliseconds from just before it was
// started: its window mapped (the server's notice), its first and last sound (0 when
// silent); and its resident memory once idle, when asked for.
struct Launch {
    double mappedMs;
    double firstSoundMs;
    double lastSoundMs;
    long idleKib;
};

Launch launch(Display& display, const QProcessEnvironment& environment, SinkMonitor& monitor,
              const QString& program, const QString& title, bool idleResident = false)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    display.forgetEvents();
    monitor.armWhenQuiet();
    const auto startedAt = SinkMonitor::now();
    process.start(program);
    const bool mapped = display.waitMapped(title, process);
    const auto mappedAt = SinkMonitor::now();
    const int status = process.state() == QProcess::NotRunning ? process.exitCode() : 0;
    // Sound still on its way to the monitor comes in meanwhile.
    QThread::msleep(idleResident ? 1000 : 300);
    const long idleKib = idleResident ? residentKib(process.processId()) : 0;
    process.terminate();
    process.waitForFinished();
    if (!mapped)
        throw std::runtime_error(qPrintable(title + u" was not mapped; "_s + program +
                                            u" exit status %1"_s.arg(status)));
    const auto sound = [&](SinkMonitor::Clock::rep at) {
        return at == 0 ? 0.0 : msBetween(startedAt, at);
    };
    return {msBetween(startedAt, mappedAt), sound(monitor.firstSound()), sound(monitor.lastSound()),
            idleKib};
}

// Milliseconds from just before `espeak-ng "Welcome."` starts to its first sound.
double commandFirstSound(const QProcessEnvironment& environment, SinkMonitor& monitor)
{
    QProcess espeak;
    espeak.setProcessEnvironment(environment);
    espeak.setStandardOutputFile(QProcess::nullDevice());
    monitor.armWhenQuiet();
    const auto startedAt = SinkMonitor::now();
    espeak.start(u"espeak-ng"_s, {u"Welcome."_s});
    if (!espeak.waitForFinished() || espeak.exitCode() != 0)
        throw std::runtime_error("espeak-ng did not speak the greeting");
    // The recorder may not have read the end of it yet.
    for (int i = 0; i < 100 && monitor.firstSound() == 0; ++i)
        QThread::msleep(10);
    if (monitor.firstSound() == 0)
        throw std::runtime_error("espeak-ng was not heard");
    return msBetween(startedAt, monitor.firstSound());
}

void row(const char* name, const std::vector<double>& values)
{
    std::printf("%-36s %8.1f %8.1f %8.1f\n", name, median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        throw std::runtime_error("no PULSE_SERVER: run through bench/run");

    const Greeting greeting = measureGreeting();
    Display display;
    const Session session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    display.addTo(environment);
    session.addTo(environment);
    SinkMonitor monitor;
    const QString velmora =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QFile::decodeName(VELMORA_PROGRAM);
    const QString minimal = QFile::decodeName(MINIMAL_PROGRAM);

    // One unmeasured start of each fills the caches; then the three take turns.
    launch(display, environment, monitor, minimal, u"Minimal window"_s);
    launch(display, environment, monitor, velmora, u"Velmora"_s);
    commandFirstSound(environment, monitor);
    std::vector<double> minimalMs;
    std::vector<double> velmoraMs;
    std::vector<double> lessWavMs;
    std::vector<double> lessSoundMs;
    std::vector<double> firstSoundMs;
    std::vector<double> commandMs;
    std::vector<double> afterSoundMs;
    for (int run = 0; run < runs; ++run) {
        minimalMs.push_back(
            launch(display, environment, monitor, minimal, u"Minimal window"_s).mappedMs);
        const Launch ours = launch(display, environment, monitor, velmora, u"Velmora"_s);
        if (ours.firstSoundMs == 0)
            throw std::runtime_error("the greeting was not heard");
        velmoraMs.push_back(ours.mappedMs);
        lessWavMs.push_back(ours.mappedMs - greeting.wavMs);
        lessSoundMs.push_back(ours.mappedMs - (greeting.soundToMs - greeting.soundFromMs));
        firstSoundMs.push_back(ours.firstSoundMs);
        afterSoundMs.push_back(ours.mappedMs - ours.lastSoundMs);
        commandMs.push_back(commandFirstSound(environment, monitor));
    }
    std::vector<double> velmoraKib;
    std::vector<double> minimalKib;
    for (int run = 0; run < 3; ++run) {
        minimalKib.push_back(double(
            launch(display, environment, monitor, minimal, u"Minimal window"_s, true).idleKib));
        velmoraKib.push_back(
            double(launch(display, environment, monitor, velmora, u"Velmora"_s, true).idleKib));
    }

    // The call returns before the WAV's trailing pause has all played, so taking off the
    // whole WAV flatters the program; the non-silent span is the figure the goal is held to.
    std::printf("\"Welcome.\" from espeak-ng --stdout: %.1f ms of WAV, sound from %.1f to "
                "%.1f ms (%.1f ms non-silent)\n",
                greeting.wavMs, greeting.soundFromMs, greeting.soundToMs,
                greeting.soundToMs - greeting.soundFromMs);
    std::printf("from the start, on Xvfb %s with a session bus and the sound server's null "
                "sink, %d runs taking turns, ms (sound: recorder latency not subtracted)\n",
                qPrintable(display.name()), runs);
    std::printf("%-36s %8s %8s %8s\n", "", "median", "min", "max");
    row("minimal window mapped", minimalMs);
    row("Velmora mapped, as measured", velmoraMs);
    row("Velmora mapped, less the whole WAV", lessWavMs);
    row("Velmora mapped, less the sound", lessSoundMs);
    row("Velmora greeting's first sound", firstSoundMs);
    row("espeak-ng \"Welcome.\" first sound", commandMs);
    row("Velmora mapped after the last sound", afterSoundMs);
    std::printf("ratio to the minimal window: %.2f less the sound (goal: at most 1.5), "
                "%.2f less the whole WAV\n",
                median(lessSoundMs) / median(minimalMs), median(lessWavMs) / median(minimalMs));
    std::printf("first sound, ratio to the command: %.2f (goal: at most 1.0); window %.1f ms "
                "after the last sound (goal: at most 30)\n",
                median(firstSoundMs) / median(commandMs), median(afterSoundMs));
    std::printf("idle VmRSS, median of 3: Velmora %.0f KiB, minimal window %.0f KiB (%.2f)\n",
                median(velmoraKib), median(minimalKib), median(velmoraKib) / median(minimalKib));
    summary("startup", "window mapped, less the sound", median(lessSoundMs), median(minimalMs),
            "ms");
    summary("startup", "first sound, launch vs espeak-ng command", median(firstSoundMs),
            median(commandMs), "ms");
    summary("startup", "window after the last sound, vs 30 ms goal", median(afterSoundMs), 30,
            "ms");
    summary("startup", "idle VmRSS vs minimal window", median(velmoraKib) / 1024,
            median(minimalKib) / 1024, "MiB");
    return 0;
}
