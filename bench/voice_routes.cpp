// What the user waits for on each route a line can take: the embedded engine as the program
// spoke before it looked for a chosen voice ("engine only"), the same with nothing chosen in
// speech-dispatcher ("nothing chosen") and speech-dispatcher with flite chosen ("flite
// chosen"). For each: the greeting (the windows' creation to the first sound of "Welcome."), a Read
// Line click to its first sound, and the gap of silence between two lines of a Read Text. Each
// route runs in a process of its own. Then, with flite chosen, the silence that the user hears
// when flite's module dies half a second into a line: from flite's last sound to the first of
// the engine, which speaks the line again. Run through bench/voice-routes, which starts the
// test sound server. Usage: voice_routes [runs] (default 10).
#include "child.h"
#include "median.h"
#include "platform/espeakvoice.h"
#include "platform/speechdvoice.h"
#include "sinkmonitor.h"
#include "speech/speaktext.h"
#include "summary.h"
#include "support/program.h"
#include "support/soundrecorder.h"
#include "support/speechdispatcher.h"
#include "support/voicematch.h"
#include "support/whenheard.h"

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

// One line of flite's with its module killed half a second in, in a process of its own.
bool measureSilenceAfterModuleDied(double& silenceMs)
{
    int argc = 1;
    char name[] = "voice_routes";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    SpeechDispatcher speechd(u"DefaultModule flite"_s, {u"flite"_s});
    if (!speechd.start())
        return fail("the private speech-dispatcher did not start");
    const ChosenVoices voices;
    const QString line = u"This sentence goes on long enough to be still playing when "
                         "something goes wrong, and then it goes on for a while longer."_s;
    SoundRecorder recorder;
    recorder.start();
    VoiceHolder holder;
    {
        WhenHeard act(recorder, 0, [&] {
            QThread::msleep(500);
            speechd.killModule(u"flite"_s);
        });
        QString text = line;
        SpeakText(text, holder);
        if (!act.acted())
            return fail("flite was not heard");
    }
    QTest::qWait(300);
    const std::vector<qint16> samples = recorder.stop();
    // The engine's line is the recording's last sounding samples, exactly; what sounds before
    // it is flite's.
    const std::vector<qint16> engine = engineRendering({line}).samples;
    qint64 left = std::count_if(engine.begin(), engine.end(), [](qint16 s) { return s != 0; });
    qint64 start = qint64(samples.size());
    while (start > 0 && left > 0)
        left -= samples[size_t(--start)] != 0;
    qint64 flite = start - 1;
    while (flite >= 0 && std::abs(samples[size_t(flite)]) <= SinkMonitor::silence)
        --flite;
    if (left > 0 || flite < 0)
        return fail("flite and then the engine's line were not heard");
    silenceMs = double(start - flite) * 1000 / SoundRecorder::rate;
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
    std::vector<double> silences;
    for (int run = 0; run < runs; ++run) {
        const auto died =
            runInChild<double>([](double& ms) { return measureSilenceAfterModuleDied(ms); });
        if (died.result)
            silences.push_back(*died.result);
    }
    if (silences.empty())
        std::printf("silence after flite's module died: failed\n");
    else
        std::printf("silence after flite's module died: %.1f ms (median of %zu; min %.1f, max "
                    "%.1f)\n",
                    median(silences), silences.size(),
                    *std::min_element(silences.begin(), silences.end()),
                    *std::max_element(silences.begin(), silences.end()));
    return 0;
}
