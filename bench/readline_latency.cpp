// The delay from a Read Line click to its first sound at the sound server, against the
// delay from starting the espeak-ng command with the same sentence to its first sound,
// and the resident memory of the idle program. Run through bench/readline-latency,
// which starts the test sound server. Usage: readline_latency [runs] (default 15).
#include "median.h"
#include "platform/espeakvoice.h"
#include "summary.h"
#include "support/program.h"
#include "support/soundrecorder.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rate = SoundRecorder::rate;
constexpr int fragmentSamples = rate / 200; // 5 ms
constexpr int silence = 64;                 // of 32767; the null sink's silence is 0

// Reads the null sink's monitor on a thread of its own, since a click blocks the GUI
// thread until its sentence has been spoken, and notes when the first sound came in
// after arm(). A sample's time is that of the read that returned it, less the samples
// that follow it in the fragment; the recorder's own latency is not subtracted.
class Recorder {
public:
    Recorder()
    {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = fragmentSamples * 2;
        int error = 0;
        m_stream =
            pa_simple_new(nullptr, "readline_latency", PA_STREAM_RECORD, "velmora_null.monitor",
                          "first sound", &sampleFormat, nullptr, &attr, &error);
        if (!m_stream)
            throw std::runtime_error(pa_strerror(error));
        m_thread = std::thread([this] { record(); });
    }
    ~Recorder()
    {
        m_stop = true;
        m_thread.join();
        pa_simple_free(m_stream);
    }

    void arm()
    {
        m_first = 0;
        m_armedAt = Clock::now().time_since_epoch().count();
    }
    // Nanoseconds on the steady clock, 0 when nothing was heard since arm().
    Clock::rep firstSound() const { return m_first; }

private:
    void record()
    {
        qint16 fragment[fragmentSamples];
        while (!m_stop) {
            if (pa_simple_read(m_stream, fragment, sizeof fragment, nullptr) < 0)
                return;
            const Clock::rep now = Clock::now().time_since_epoch().count();
            if (m_first != 0 || m_armedAt == 0)
                continue;
            for (int i = 0; i < fragmentSamples; ++i) {
                if (std::abs(fragment[i]) > silence) {
                    const Clock::rep at = now - Clock::rep(fragmentSamples - i) * 1000000000 / rate;
                    if (at >= m_armedAt)
                        m_first = at;
                    break;
                }
            }
        }
    }

    pa_simple* m_stream;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<Clock::rep> m_armedAt = 0;
    std::atomic<Clock::rep> m_first = 0;
};

// Runs `start` with the recorder armed and returns the milliseconds to the first sound.
template <class Start> double delayOf(Recorder& recorder, Start&& start)
{
    QThread::msleep(300); // the previous sound has died away
    recorder.arm();
    const Clock::rep startedAt = Clock::now().time_since_epoch().count();
    start();
    for (int i = 0; i < 100 && recorder.firstSound() == 0; ++i)
        QThread::msleep(10);
    if (recorder.firstSound() == 0)
        throw std::runtime_error("no sound was heard");
    return double(recorder.firstSound() - startedAt) / 1e6;
}

// The resident memory in KiB of the program once it is idle after its greeting.
long idleResidentKib()
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELMORA_PROGRAM));
    if (!program.waitForStarted())
        throw std::runtime_error("the program did not start");
    QThread::sleep(2);
    QFile status(u"/proc/%1/status"_s.arg(program.processId()));
    status.open(QIODevice::ReadOnly);
    long kib = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            kib = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    program.kill();
    program.waitForFinished();
    return kib;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    std::printf("idle program (%s): VmRSS %ld KiB\n", VELMORA_PROGRAM, idleResidentKib());

    const auto voice = registerEspeakVoice();
    Program program; // its greeting sets the engine up before anything is measured
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        throw std::runtime_error("the reader window was not shown");
    const QString sentence = Form1->Edit1->text();

    Recorder recorder;
    std::vector<double> clicks;
    std::vector<double> commands;
    for (int run = 0; run < runs; ++run) {
        clicks.push_back(
            delayOf(recorder, [] { QTest::mouseClick(Form1->Button1, Qt::LeftButton); }));
        commands.push_back(delayOf(recorder, [&] {
            QProcess espeak;
            espeak.start(u"espeak-ng"_s, {sentence});
            espeak.waitForFinished();
        }));
    }

    std::printf("\"%s\", %d runs, ms to the first sound at the server "
                "(recorder latency not subtracted)\n",
                qPrintable(sentence), runs);
    std::printf("%-22s %8s %8s %8s\n", "", "median", "min", "max");
    for (const auto& [name, values] :
         {std::pair{"Read Line click", &clicks}, std::pair{"espeak-ng command", &commands}}) {
        std::printf("%-22s %8.1f %8.1f %8.1f\n", name, median(*values),
                    *std::min_element(values->begin(), values->end()),
                    *std::max_element(values->begin(), values->end()));
    }
    summary("readline_latency", "first sound, click vs command", median(clicks), median(commands),
            "ms");
    const std::vector<qint16> samples = synthesised({sentence}).front();
    const auto loud = std::find_if(samples.begin(), samples.end(),
                                   [](qint16 sample) { return std::abs(sample) > silence; });
    std::printf("both include the sentence's own leading silence: %.1f ms\n",
                double(loud - samples.begin()) * 1000 / rate);
    return 0;
}
