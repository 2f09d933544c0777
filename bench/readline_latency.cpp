// The delay from a Read Line click to its first sound at the sound server, against the
// delay from starting the espeak-ng command with the same sentence to its first sound,
// and the resident memory of the idle program. Run through bench/readline-latency,
// which starts the test sound server. Usage: readline_latency [runs] (default 15).
#include "median.h"
#include "platform/espeakvoice.h"
#include "resident.h"
#include "sinkmonitor.h"
#include "summary.h"
#include "support/program.h"
#include "support/soundrecorder.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int rate = SinkMonitor::rate;
constexpr int silence = SinkMonitor::silence;

// Runs `start` with the recorder armed and returns the milliseconds to the first sound.
template <class Start> double delayOf(SinkMonitor& recorder, Start&& start)
{
    recorder.armWhenQuiet();
    const SinkMonitor::Clock::rep startedAt = SinkMonitor::now();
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
    program.start(QFile::decodeName(VELMORA_PROGRAM));
    if (!program.waitForStarted())
        throw std::runtime_error("the program did not start");
    QThread::sleep(2);
    const long kib = residentKib(program.processId());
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

    SinkMonitor recorder;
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
