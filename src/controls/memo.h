#pragma once

#include "lineindex.h"
#include "platform/textfile.h"
#include "printing/linesource.h"

#include <QPlainTextEdit>
#include <QString>
#include <optional>

class Memo;

// The line list of a text area: a view that stores nothing and asks the text area anew at
// every request. With word wrap on, a line is a line as the text area shows it for its
// width and font; with word wrap off, a logical line.
class MemoLines : public LineSource {
public:
    explicit MemoLines(Memo* memo)
        : m_memo(memo)
    {
    }

    // The number of lines, less one when the last of them is empty, as the text stands now.
    LineCount Count() const override;
    // Count() == 0, answered without counting the lines.
    bool isEmpty() const;
    // Line `index` without its break, cut to its first 4096 code units; an index at or
    // past the end reads as an empty text.
    QString operator[](int index) const override;
    // With word wrap on, waits for the paragraphs up to the one holding line `index` to be
    // counted in the background, so that neither the count nor the line lays one out here.
    bool waitReady(int index, QDeadlineTimer deadline) const override;
    // Empties the text without a change notification.
    void Clear();

    // Replaces the text by a text file's (detecting its encoding by its mark), with one
    // change notification when the text differs. Throws EFOpenError, EEncodingError,
    // EInvalidOperation.
    void LoadFromFile(const QString& path);
    // Writes the whole text, line breaks as CR LF, in the encoding of the last file
    // loaded (the locale's character set before any). Throws EFCreateError, EWriteError.
    void SaveToFile(const QString& path) const;

    // The encoding of the last file whose bytes were read, if any.
    std::optional<TextEncoding> Encoding;

    static constexpr int maxLineLength = 4096;

private:
    bool alreadyShows(const QString& text) const;

    Memo* m_memo;
};

// A multi-line text area: Tab moves the focus, the vertical scroll bar is always there,
// and `changed` is raised once for every edit by the user that alters the text.
class Memo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit Memo(QWidget* parent, LineIndex::Options lineIndex = {});

    MemoLines Lines{this};

    bool wordWrap() const { return lineWrapMode() == WidgetWidth; }
    // Switches wrapping; the text and the selection stay, and no change is raised.
    void setWordWrap(bool on);

    // Replaces the whole text; raises no change notification.
    void replaceText(const QString& text);

    // `text`, as read from the document from `position` on, with each stand-in given back
    // as the character it stands for: the characters that the document reserves for itself.
    QString restoreReserved(QString text, int position) const;

signals:
    void changed();
    // Raised from the event loop when memory ran out while the lines were counted in the
    // background; the text stays as it is.
    void failed(const EInvalidOperation& error);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    struct PendingEdit {
        int position;
        int added;
        bool altersText;
    };
    void typeIn(const QString& text);
    void contentsChanging(int position, int removed, int added);
    void contentsChanged();
    LineIndex::Layout wrappedLayout();

    std::optional<PendingEdit> m_pendingEdit; // reported by the document, not yet taken in

    int m_silent = 0; // > 0 while the program itself changes the text

    friend class MemoLines;
    LineIndex m_lineIndex; // the lines shown with word wrap on
};
