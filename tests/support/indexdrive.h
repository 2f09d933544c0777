#pragma once

#include "controls/memo.h"
#include "support/shownlines.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTextCursor>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <vector>

// Holds a worker of one thread by a task queued ahead of everything else, until released.
class WorkerHold {
public:
    explicit WorkerHold(QThreadPool& worker)
        : m_worker(worker)
    {
    }
    ~WorkerHold() { release(); }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

    void hold()
    {
        if (m_go)
            return;
        m_go = std::make_shared<QSemaphore>();
        m_worker.start([go = m_go] { go->acquire(); }, INT_MAX);
    }
    // Before anything waits for a count, which would wait for ever while held.
    void release()
    {
        if (m_go)
            m_go->release();
        m_go.reset();
    }

private:
    QThreadPool& m_worker;
    std::shared_ptr<QSemaphore> m_go; // while held
};

// Paragraphs of the kinds of text that lay out differently: Latin words, CJK, right to
// left, astral characters, combining marks, tabs and the characters that the document
// reserves for itself; picked by `choose(low, high)`, which gives a number in [low, high].
inline QString indexDriveText(const std::function<int(int, int)>& choose, int paragraphs)
{
    using namespace Qt::StringLiterals;
    static const QStringList pieces = {u"the"_s,
                                       u"reader"_s,
                                       u"window"_s,
                                       u"speaks"_s,
                                       u"\u65e5\u672c\u8a9e\u306e\u6587"_s,
                                       u"\u4e2d\u6587"_s,
                                       u"\u0627\u0644\u0646\u0635"_s,
                                       u"\u05e2\u05d1\u05e8\u05d9\u05ea"_s,
                                       u"\U0001F600\U0001F680"_s,
                                       u"\U0001D400\U0001D401\U0001D402"_s,
                                       u"e\u0301a\u0300o\u0308"_s,
                                       u"\u0939\u093f\u0928\u094d\u0926\u0940"_s,
                                       u"\t"_s,
                                       u"\u2028"_s,
                                       u"\uFDD0\uFDD2"_s,
                                       u"Pneumonoultramicroscopic"_s};
    QStringList lines;
    for (int p = 0; p < paragraphs; ++p) {
        QStringList words;
        for (int w = choose(0, 3) == 0 ? 0 : choose(1, 40); w > 0; --w)
            words << pieces[choose(0, int(pieces.size()) - 1)];
        lines << words.join(u' ');
    }
    return lines.join(u'\n');
}

// Random edits of a text area whose index counts in small chunks, with word wrap switches,
// resizes, counts taken and held while the worker counts, and the worker held now and then;
// after each step the lines read, the count and every count held are those of the text
// area's own layout. `choose(low, high)` gives each choice, from a seeded generator or
// from a fuzzer's bytes.
class IndexDrive {
public:
    IndexDrive(Memo& memo, QThreadPool& worker, std::function<int(int, int)> choose)
        : m_memo(memo)
        , m_hold(worker)
        , m_choose(std::move(choose))
    {
    }

    // One step; gives what went wrong, or an empty text.
    QString step()
    {
        using namespace Qt::StringLiterals;
        if (m_choose(0, 4) == 0)
            m_hold.hold();
        if (m_choose(0, 3) == 0)
            m_held.push_back({m_memo.Lines.Count(), shownLines(&m_memo).size()});
        const QString done = edit();
        if (m_choose(0, 2) == 0)
            QCoreApplication::processEvents();
        const QStringList shown = shownLines(&m_memo);
        const LineCount count = m_memo.Lines.Count();
        // Read without waiting for a count: past the end reads as empty. From a line of its
        // own on, and round to it, so that a reading goes on from where the last one ended.
        const int from = m_choose(0, int(shown.size()));
        for (int k = 0; k <= shown.size(); k += 1 + m_choose(0, 3) * m_choose(0, 1) * 40) {
            const int i = int((from + k) % (shown.size() + 1));
            const QString expected = i < shown.size() ? shown[i] : QString();
            if (m_memo.Lines[i] != expected)
                return done + u": line %1 reads wrong"_s.arg(i);
        }
        m_hold.release();
        if (count.wait() != shown.size())
            return done + u": count %1, shown %2"_s.arg(count.wait()).arg(shown.size());
        for (const auto& [held, expected] : m_held) {
            // As a reader goes up to it, or as a window waits for it.
            const bool exceeds = m_choose(0, 1) == 0;
            if (exceeds && (!held.exceeds(int(expected) - 1) || held.exceeds(int(expected))))
                return done + u": a held count does not end at %1"_s.arg(expected);
            if (held.wait() != expected)
                return done + u": a held count gave %1, not %2"_s.arg(held.wait()).arg(expected);
        }
        if (m_choose(0, 2) == 0)
            m_held.clear();
        return {};
    }

private:
    QString edit()
    {
        using namespace Qt::StringLiterals;
        QTextDocument* document = m_memo.document();
        QTextCursor cursor(document);
        const auto place = [&] { return m_choose(0, document->characterCount() - 1); };
        cursor.setPosition(place());
        switch (m_choose(0, 9)) {
        case 0:
        case 1:
            cursor.insertText(indexDriveText(m_choose, 1).left(m_choose(1, 30)));
            return u"typed"_s;
        case 2:
            cursor.insertText(u"\n"_s);
            return u"split"_s;
        case 3:
        case 4:
            cursor.setPosition(place(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            return u"deleted"_s;
        case 5:
            // Sometimes more paragraphs than an edit counts at once.
            cursor.insertText(indexDriveText(m_choose, m_choose(2, 90)));
            return u"pasted"_s;
        case 6:
            m_memo.setWordWrap(!m_memo.wordWrap());
            return u"wrap switched"_s;
        case 7:
            m_memo.resize(m_choose(40, 500), m_memo.height());
            return u"resized"_s;
        case 8:
            m_memo.document()->undo();
            return u"undone"_s;
        default:
            m_memo.replaceText(indexDriveText(m_choose, m_choose(1, 200)));
            return u"loaded"_s;
        }
    }

    Memo& m_memo;
    WorkerHold m_hold;
    const std::function<int(int, int)> m_choose;
    std::vector<std::pair<LineCount, qsizetype>> m_held; // counts taken, and what they are
};
