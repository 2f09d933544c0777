// What the user waits for on each route a line can take: the embedded engine as the program
// spoke before it looked for a chosen voice ("engine only"), the same with nothing chosen in
// speech-dispatcher ("nothing chosen") and speech-dispatcher with flite chosen ("flite
// chosen"). For each: the greeting (the windows' creation to the first sound of "Welcome."), a Read
// Line click to its first sound, and the gap of silence between two lines of a Read Text. Each
// route runs in a process of its own. Run through bench/voice-routes, which starts the test sound
// server. Usage: voice_routes [runs] (default 10).
#include "child.h"
#include "median.h"
#include "platform/espeakvoice.h"
#include "platform/speechdvoice.h"
#include "sinkmonitor.h"
#include "summary.h"
#include "support/program.h"
#include "support/soundrecorder.h"
#include "support/speechdispatcher.h"

#include <QApplication>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

enum class Route { EngineOnly, NothingChosen, FliteChosen };

struct Figures {
    double greetingMs;
    double readLineMs;
    double gapMs;
};

// Milliseconds of silence between the `lines` lines of a recording: the lines - 1 longest
// stretches of silence between sounds (the lines are single words, with no pause of their
// own as long).
std::vector<double> gapsBetweenLines(const std::vector<qint16>& samples, int lines)
{
    std::vector<double> gaps;
    qint64 last = -1;
    for (qint64 i = 0; i < qint64(samples.size()); ++i) {
        if (std::abs(samples[size_t(i)]) <= SinkMonitor::silence)
            continue;
        if (last >= 0 && i - last > 1)
            gaps.push_back(double(i - last) * 1000 / SoundRecorder::rate);
        last = i;
    }
    std::sort(gaps.rbegin(), gaps.rend());
    gaps.resize(std::min(gaps.size(), size_t(std::max(0, lines - 1))));
    return gaps;
}

bool fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    return false;
}

bool measure(Route route, int runs, Figures& figures)
{
    int argc = 1;
    char name[] = "voice_routes";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::optional<SpeechDispatcher> speechd;
    if (route != Route::EngineOnly) {
        speechd.emplace(route == Route::FliteChosen ? u"DefaultModule flite"_s : QString(),
                        QStringList{u"flite"_s, u"espeak-ng"_s});
        if (!speechd->start())
            return fail("the private speech-dispatcher did not start");
    }
    // As main() does it: started ahead, then registered.
    startEspeakEngineAhead();
    if (route != Route::EngineOnly)
        startSpeechDispatcherAhead();
    const auto engine = registerEspeakVoice();
    std::unique_ptr<ClassRegistration> chosen;
    if (route != Route::EngineOnly)
        chosen = registerChosenVoice(engine->clsid());

    SinkMonitor monitor;
    monitor.arm();
    const auto started = SinkMonitor::now();
    Program program; // the greeting
    for (int i = 0; i < 100 && monitor.firstSound() == 0; ++i)
        QThread::msleep(10);
    if (monitor.firstSound() == 0)
        return fail("the greeting was not heard");
    figures.greetingMs = double(monitor.firstSound() - started) / 1e6;
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        return fail("the reader window was not shown");

    std::vector<double> clicks;
    for (int run = 0; run < runs; ++run) {
        monitor.armWhenQuiet();
        const auto clicked = SinkMonitor::now();
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        for (int i = 0; i < 100 && monitor.firstSound() == 0; ++i)
            QThread::msleep(10);
        if (monitor.firstSound() == 0)
            return fail("Read Line was not heard");
        clicks.push_back(double(monitor.firstSound() - clicked) / 1e6);
    }
    figures.readLineMs = median(clicks);

    const QStringList words = {u"One."_s, u"Two."_s,   u"Three."_s, u"Four."_s, u"Five."_s,
                               u"Six."_s, u"Eight."_s, u"Nine."_s,  u"Ten."_s,  u"Twelve."_s};
    QStringList lines;
    for (int i = 0; i < runs + 1; ++i)
        lines << words[i % words.size()];
    Form1->Memo1->setPlainText(lines.join(u'\n'));
    monitor.armWhenQuiet();
    SoundRecorder recorder;
    recorder.start();
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QTest::qWait(300);
    const std::vector<double> gaps = gapsBetweenLines(recorder.stop(), int(lines.size()));
    if (gaps.size() < size_t(runs))
        return fail("Read Text's lines were not heard apart");
    figures.gapMs = median(gaps);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    std::printf("%d runs each; ms, medians (recorder latency not subtracted)\n", runs);
    std::printf("%-16s %18s %18s %18s\n", "", "greeting sound", "Read Line sound",
                "gap between lines");
    std::optional<Figures> today;
    for (const auto& [route, label] : {std::pair{Route::EngineOnly, "engine only"},
                                       std::pair{Route::NothingChosen, "nothing chosen"},
                                       std::pair{Route::FliteChosen, "flite chosen"}}) {
        const auto run = runInChild<Figures>([&](Figures& f) { return measure(route, runs, f); });
        if (!run.result) {
            std::printf("%-16s failed\n", label);
            continue;
        }
        const Figures& f = *run.result;
        std::printf("%-16s %18.1f %18.1f %18.1f\n", label, f.greetingMs, f.readLineMs, f.gapMs);
        if (route == Route::EngineOnly)
            today = f;
        else if (today) {
            const char* which = route == Route::NothingChosen ? "nothing chosen" : "flite chosen";
            const std::string what = std::string(which) + " vs engine only: ";
            summary("voice_routes", (what + "greeting").c_str(), f.greetingMs, today->greetingMs,
                    "ms");
            summary("voice_routes", (what + "Read Line").c_str(), f.readLineMs, today->readLineMs,
                    "ms");
            summary("voice_routes", (what + "line gap").c_str(), f.gapMs, today->gapMs, "ms");
        }
    }
    return 0;
}
