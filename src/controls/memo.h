#pragma once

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

    // The number of lines, less one when the last of them is empty.
    int Count() const override;
    // Count() == 0, answered without laying out the text.
    bool isEmpty() const;
    // Line `index` without its break, cut to its first 4096 code units; an index at or
    // past the end reads as an empty text.
    QString operator[](int index) const override;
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

// The text area cannot take a text (memory is exhausted).
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// A multi-line text area: Tab moves the focus, the vertical scroll bar is always there,
// and `changed` is raised once for every edit by the user that alters the text.
class Memo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit Memo(QWidget* parent);

    MemoLines Lines{this};

    bool wordWrap() const { return lineWrapMode() == WidgetWidth; }
    // Switches wrapping; the text and the selection stay, and no change is raised.
    void setWordWrap(bool on);

    // Replaces the whole text; raises no change notification.
    void replaceText(const QString& text);

    // `text`, as read from the document from `position` on, with each stand-in given back
    // as the character it stands for: the characters that the document reserves for itself.
    QString restoreReserved(QString text, int position) const;

    // Lays out every block that has not been laid out for the current width, so that the
    // document's line counts are exact.
    void ensureLayout();

signals:
    void changed();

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

    std::optional<PendingEdit> m_edit; // reported by the document, not yet taken in

    int m_silent = 0;          // > 0 while the program itself changes the text
    bool m_layoutStale = true; // some blocks may still wait for their layout
};
