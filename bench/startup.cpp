// The time from starting the program to its reader window being mapped on a private Xvfb
// display, less the greeting's own audio, against a minimal Qt Widgets program showing an
// empty window. Mapping is seen from outside, as a user would, by polling xdotool. Needs
// the test sound server (PULSE_SERVER), so that the greeting really plays; bench/run
// starts it. Usage: startup [runs] (default 15).
#include "median.h"
#include "summary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/prctl.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int silence = 64; // of 32767; the engine's pauses are near zero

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
        for (int i = 0; i < 500 && !xdotool({u"getdisplaygeometry"_s}); ++i) {
            if (m_server.state() == QProcess::NotRunning)
                break;
            QThread::msleep(20);
        }
        if (!xdotool({u"getdisplaygeometry"_s}))
            throw std::runtime_error("Xvfb did not start");
    }
    ~Display()
    {
        m_server.terminate();
        m_server.waitForFinished();
    }

    QString name() const { return u":%1"_s.arg(m_number); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, name());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        return environment;
    }

    bool xdotool(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(u"xdotool"_s, arguments);
        return process.waitForFinished() && process.exitCode() == 0;
    }

private:
    int m_number;
    QProcess m_server;
};

// Milliseconds from just before the program starts to the first look that finds its
// window mapped; the looks are some 2 ms apart, plus the few ms each xdotool run takes.
double timeToMapped(const Display& display, const QString& program, const QString& title)
{
    QProcess process;
    process.setProcessEnvironment(display.environment());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList search = {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'};
    QElapsedTimer clock;
    clock.start();
    process.start(program);
    double ms = -1;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        if (display.xdotool(search)) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(2);
    }
    process.terminate();
    process.waitForFinished();
    if (ms < 0)
        throw std::runtime_error(qPrintable(title + u" was not mapped; "_s + program +
                                            u" exit status %1"_s.arg(process.exitCode())));
    return ms;
}

void row(const char* name, const std::vector<double>& values)
{
    std::printf("%-30s %8.1f %8.1f %8.1f\n", name, median(values),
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
    const Display display;
    const QString velmora = QStringLiteral(VELMORA_PROGRAM);
    const QString minimal = QStringLiteral(MINIMAL_PROGRAM);

    // One unmeasured start of each fills the caches; then the two take turns.
    timeToMapped(display, minimal, u"Minimal window"_s);
    timeToMapped(display, velmora, u"Velmora"_s);
    std::vector<double> minimalMs;
    std::vector<double> velmoraMs;
    std::vector<double> lessWavMs;
    std::vector<double> lessSoundMs;
    for (int run = 0; run < runs; ++run) {
        minimalMs.push_back(timeToMapped(display, minimal, u"Minimal window"_s));
        velmoraMs.push_back(timeToMapped(display, velmora, u"Velmora"_s));
        lessWavMs.push_back(velmoraMs.back() - greeting.wavMs);
        lessSoundMs.push_back(velmoraMs.back() - (greeting.soundToMs - greeting.soundFromMs));
    }

    // The call returns before the WAV's trailing pause has all played, so taking off the
    // whole WAV flatters the program; the non-silent span is the figure the goal is held to.
    std::printf("\"Welcome.\" from espeak-ng --stdout: %.1f ms of WAV, sound from %.1f to "
                "%.1f ms (%.1f ms non-silent)\n",
                greeting.wavMs, greeting.soundFromMs, greeting.soundToMs,
                greeting.soundToMs - greeting.soundFromMs);
    std::printf("start to window mapped on Xvfb %s, %d runs, ms\n", qPrintable(display.name()),
                runs);
    std::printf("%-30s %8s %8s %8s\n", "", "median", "min", "max");
    row("minimal window", minimalMs);
    row("Velmora, as measured", velmoraMs);
    row("Velmora, less the whole WAV", lessWavMs);
    row("Velmora, less the sound", lessSoundMs);
    std::printf("ratio to the minimal window: %.2f less the sound (goal: at most 1.2), "
                "%.2f less the whole WAV\n",
                median(lessSoundMs) / median(minimalMs), median(lessWavMs) / median(minimalMs));
    summary("startup", "window mapped, less the sound", median(lessSoundMs), median(minimalMs),
            "ms");
    return 0;
}
