// Load and Save of 100 MB text files through the reader window's text area, side by
// side with the bare work: reading the bytes, one QString decode and setPlainText on a
// bare QPlainTextEdit; writing the same bytes, and writing them through QSaveFile, which
// keeps the old file until the new one is on disk, as Save does. Each case runs in a child process
// of its own, so that its peak resident size is its own; times are medians. Then Load through
// the dialog with word wrap on, at 1, 10 and 100 MB: from the dialog's Return to the window
// answering, against the bare work and its first paint; and the time a Load takes to refuse
// a text that the memory left cannot hold.
#include "child.h"
#include "platform/memoryroom.h"
#include "summary.h"
#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 3;

QString prose(qsizetype units)
{
    static const QStringList words = {u"reading"_s, u"aloud"_s, u"the"_s,    u"window"_s,
                                      u"shows"_s,   u"each"_s,  u"line"_s,   u"before"_s,
                                      u"it"_s,      u"is"_s,    u"spoken"_s, u"caf\u00e9"_s};
    QString text;
    text.reserve(units + 100);
    quint32 seed = 1;
    while (text.size() < units) {
        seed = seed * 1103515245 + 12345;
        text += words[(seed >> 16) % words.size()];
        text += (seed >> 8) % 97 == 0 ? u"\r\n"_s : u" "_s;
    }
    return text;
}

struct Sample {
    double ms;
    long peakKiB;
};

// Runs `prepare`, then `work`, in a child process; returns the time of `work` and the
// child's peak resident size.
Sample inChild(const std::function<void()>& prepare, const std::function<void()>& work)
{
    const ChildRun<double> child = runInChild<double>([&](double& ms) {
        prepare();
        QElapsedTimer clock;
        clock.start();
        work();
        ms = clock.nsecsElapsed() / 1e6;
        return true;
    });
    return {child.result.value_or(-1), child.peakKiB};
}

Sample median(
    const std::function<void()>& work, const std::function<void()>& prepare = [] {})
{
    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i)
        samples.push_back(inChild(prepare, work));
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    Sample m = samples[runs / 2];
    for (const Sample& s : samples)
        m.peakKiB = std::max(m.peakKiB, s.peakKiB);
    return m;
}

void row(const char* what, const Sample& ours, const Sample& bare)
{
    std::printf("%-26s %9.0f ms %9.0f ms %6.2f   %7.0f MiB %7.0f MiB %6.2f\n", what, ours.ms,
                bare.ms, ours.ms / bare.ms, ours.peakKiB / 1024.0, bare.peakKiB / 1024.0,
                double(ours.peakKiB) / bare.peakKiB);
    std::fflush(stdout);
    summary("loadsave_bench", what, ours.ms, bare.ms, "ms");
    summary("loadsave_bench", (std::string(what) + ", peak").c_str(), ours.peakKiB / 1024.0,
            bare.peakKiB / 1024.0, "MiB");
}

// Load through the dialog: the times from the Return in its name box to the text being in
// (the change notification), to the command's end and to the window answering, once the
// events that the Load left (its repaint) are handled.
struct Answer {
    double textIn = -1;
    double commandEnd = -1;
    double answering = -1;
};

Answer loadThroughTheDialog(const QString& path)
{
    const ChildRun<Answer> child = runInChild<Answer>([&](Answer& answer) {
        RecordingVoice voice;
        Program program;
        Form1->show();
        if (!QTest::qWaitForWindowExposed(Form1))
            return false;
        QElapsedTimer clock;
        ModalWatcher watcher;
        watcher.onDialog = [&](QDialog* dialog) {
            dialog->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(path);
            clock.start();
            QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        };
        QObject::connect(Form1->Memo1, &Memo::changed,
                         [&] { answer.textIn = clock.nsecsElapsed() / 1e6; });
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        answer.commandEnd = clock.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        answer.answering = clock.nsecsElapsed() / 1e6;
        return true;
    });
    return child.result.value_or(Answer());
}

void writeUtf8(const QString& path, const QString& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("\xEF\xBB\xBF");
    file.write(text.toUtf8());
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QString text = prose(50 * 1000 * 1000);
    const QString utf8 = dir.filePath(u"utf8.txt"_s);
    const QString utf16 = dir.filePath(u"utf16.txt"_s);
    {
        QFile file(utf8);
        file.open(QIODevice::WriteOnly);
        file.write("\xEF\xBB\xBF");
        file.write(text.toUtf8());
    }
    {
        QFile file(utf16);
        file.open(QIODevice::WriteOnly);
        file.write("\xFF\xFE");
        file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }
    std::printf("%-26s %12s %12s %6s   %11s %11s %6s\n", "100 MB file", "Velmora", "bare", "ratio",
                "Velmora", "bare", "ratio");

    for (const auto& [name, path, wide] :
         {std::tuple{"UTF-8", utf8, false}, std::tuple{"UTF-16", utf16, true}}) {
        const Sample load = median([&] {
            RecordingVoice voice;
            Program program;
            Form1->Memo1->Lines.LoadFromFile(path);
        });
        const Sample bareLoad = median([&] {
            RecordingVoice voice;
            Program program; // the same window, so both sides pay for it
            QPlainTextEdit edit;
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            QByteArray bytes = file.readAll();
            QString decoded =
                wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                          (bytes.size() - 2) / 2)
                     : QString::fromUtf8(bytes.mid(3));
            bytes = QByteArray();
            edit.setPlainText(decoded);
        });
        row((std::string("Load ") + name).c_str(), load, bareLoad);

        // Saving a loaded text: ours writes it through the line list (CR LF, the file's
        // encoding, a new file synced and renamed over the old one); the bare work takes
        // the control's text, encodes it and writes it.
        const QString saved = dir.filePath(u"saved.txt"_s);
        std::unique_ptr<RecordingVoice> voice;
        std::unique_ptr<Program> program;
        const auto loaded = [&] {
            voice = std::make_unique<RecordingVoice>();
            program = std::make_unique<Program>();
            Form1->Memo1->Lines.LoadFromFile(path);
        };
        const Sample save = median([&] { Form1->Memo1->Lines.SaveToFile(saved); }, loaded);
        const auto encoded = [&] {
            const QString plain = Form1->Memo1->toPlainText();
            return wide ? QByteArray(reinterpret_cast<const char*>(plain.utf16()), plain.size() * 2)
                        : plain.toUtf8();
        };
        const Sample bareSave = median(
            [&] {
                const QByteArray bytes = encoded();
                QFile out(saved);
                out.open(QIODevice::WriteOnly);
                out.write(bytes);
            },
            loaded);
        row((std::string("Save ") + name).c_str(), save, bareSave);
        // What an editor that keeps the old file until the new one is safe does: a new
        // file, flushed to disk and renamed over the old one.
        const Sample saveFileSave = median(
            [&] {
                const QByteArray bytes = encoded();
                QSaveFile out(saved);
                out.open(QIODevice::WriteOnly);
                out.write(bytes);
                if (!out.commit())
                    std::abort();
            },
            loaded);
        row((std::string("Save ") + name + " vs QSaveFile").c_str(), save, saveFileSave);
    }

    std::printf("\n%-26s %12s %12s %12s %12s %6s\n", "Load, word wrap on", "text in", "command end",
                "answering", "bare", "ratio");
    for (const int megabytes : {1, 10, 100}) {
        const QString path = dir.filePath(u"answer.txt"_s);
        writeUtf8(path, (text + text).left(qsizetype(megabytes) * 1000 * 1000));
        std::vector<Answer> answers;
        for (int i = 0; i < runs; ++i)
            answers.push_back(loadThroughTheDialog(path));
        std::sort(answers.begin(), answers.end(),
                  [](const Answer& a, const Answer& b) { return a.answering < b.answering; });
        const Answer answer = answers[runs / 2];
        const Sample bare = median([&] {
            RecordingVoice voice;
            Program program;
            QPlainTextEdit edit;
            edit.resize(Form1->Memo1->size());
            edit.show();
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            edit.setPlainText(QString::fromUtf8(file.readAll().mid(3)));
            QCoreApplication::processEvents();
        });
        const std::string what = "Load " + std::to_string(megabytes) + " MB to answering";
        std::printf("%-26s %9.0f ms %9.0f ms %9.0f ms %9.0f ms %6.2f\n", what.c_str(),
                    answer.textIn, answer.commandEnd, answer.answering, bare.ms,
                    answer.answering / bare.ms);
        std::fflush(stdout);
        summary("loadsave_bench", what.c_str(), answer.answering, bare.ms, "ms");
    }

    // Refused for the memory left, under an address-space limit of what the process maps
    // and some more: by the file's size before it is read, and by its paragraphs once read.
    const auto refused = [&] {
        try {
            Form1->Memo1->Lines.LoadFromFile(utf8);
        } catch (const EInvalidOperation&) {
            return;
        }
        std::abort();
    };
    for (const auto& [what, room] : {std::pair{"Load refused unread", 128 << 20},
                                     std::pair{"Load refused once read", 256 << 20}}) {
        const Sample refusal = median(refused, [&, room = room] {
            static RecordingVoice voice;
            static Program program;
            const rlimit limit{rlim_t(processMemoryLimits().mapped + room), RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
            refused(); // the process's first exception pays for loading the unwinder
        });
        std::printf("%-26s %9.1f ms   (50 MB UTF-8, %d MiB left)\n", what, refusal.ms, room >> 20);
    }
    return 0;
}
