#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <optional>

class Memo;

// The line list of a text area: a view that stores nothing and asks the text area anew at
// every request. With word wrap on, a line is a line as the text area shows it for its
// width and font; with word wrap off, a logical line.
class MemoLines {
public:
    explicit MemoLines(Memo* memo)
        : m_memo(memo)
    {
    }

    // The number of lines, less one when the last of them is empty.
    int Count() const;
    // Count() == 0, answered without laying out the text.
    bool isEmpty() const;
    // Line `index` without its break, cut to its first 4096 code units; an index at or
    // past the end reads as an empty text.
    QString operator[](int index) const;
    // Empties the text without a change notification.
    void Clear();

    static constexpr int maxLineLength = 4096;

private:
    Memo* m_memo;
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

    // Lays out every block that has not been laid out for the current width, so that the
    // document's line counts are exact.
    void ensureLayout();

signals:
    void changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct PendingEdit {
        int position;
        int added;
        bool altersText;
    };
    void contentsChanging(int position, int removed, int added);
    void contentsChanged();

    std::optional<PendingEdit> m_edit; // reported by the document, not yet taken in

    int m_silent = 0;          // > 0 while the program itself changes the text
    bool m_layoutStale = true; // some blocks may still wait for their layout
};
