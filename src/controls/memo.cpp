#include "memo.h"

#include "platform/legacycodec.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Blocks of an edit up to this many are laid out at once; a larger change (a paste, a
// load) leaves the rest to the next full count.
constexpr int eagerLayoutBlocks = 64;

// The document ends a paragraph at U+2029, U+FDD0 and U+FDD1 and breaks a line at U+2028,
// but in a file each is a character of a line. The text area holds each of them as the
// stand-in U+FDD2, whose format names the character it stands for. The document drops a
// format's object type from whatever is typed next to it, and the program inserts
// everything else with the plain format, so no character of a text can pass for a stand-in.
constexpr char16_t standIn = 0xFDD2;

bool isReserved(char16_t c)
{
    return (c | 1) == QChar::ParagraphSeparator || (c | 1) == 0xFDD1;
}

QTextCharFormat standInFormat(char16_t reserved)
{
    QTextCharFormat format;
    format.setObjectType(QTextFormat::UserObject + reserved);
    return format;
}

// The character that a stand-in of this format stands for, or 0.
char16_t standsFor(const QTextCharFormat& format)
{
    const int reserved = format.objectType() - QTextFormat::UserObject;
    return reserved > 0 && reserved <= 0xFFFF && isReserved(char16_t(reserved)) ? reserved : 0;
}

bool holdsReserved(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isReserved(c.unicode()); });
}

// Inserts `text` at `cursor` as one edit, in the plain format, and each character that the
// document reserves as a stand-in of its own format.
void insertText(QTextCursor& cursor, QStringView text)
{
    cursor.beginEditBlock();
    qsizetype from = 0;
    const auto insertUpTo = [&](qsizetype end) {
        if (end > from)
            cursor.insertText(text.sliced(from, end - from).toString(), QTextCharFormat());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isReserved(c)) {
            insertUpTo(i);
            cursor.insertText(QString(QChar(standIn)), standInFormat(c));
            from = i + 1;
        }
    }
    insertUpTo(text.size());
    cursor.endEditBlock();
}

} // namespace

Memo::Memo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(WidgetWidth);
    connect(document(), &QTextDocument::contentsChange, this, &Memo::contentsChanging);
    connect(document(), &QTextDocument::contentsChanged, this, &Memo::contentsChanged);
}

// A new width or font makes the text area lay out the whole text again.
void Memo::resizeEvent(QResizeEvent* event)
{
    if (event->size().width() != event->oldSize().width())
        m_layoutStale = true;
    QPlainTextEdit::resizeEvent(event);
}

void Memo::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        m_layoutStale = true;
    QPlainTextEdit::changeEvent(event);
}

// The document tells of an edit before its layout has taken it in, and the layout then
// clears the blocks of an edit that spans several; so the edit's blocks are laid out
// only once the document reports the edit done.
void Memo::contentsChanging(int position, int removed, int added)
{
    m_edit = {position, added, removed != 0 || added != 0};
}

void Memo::contentsChanged()
{
    const std::optional<PendingEdit> edit = std::exchange(m_edit, std::nullopt);
    if (!edit)
        return;
    QTextBlock block = document()->findBlock(edit->position);
    const QTextBlock last = document()->findBlock(edit->position + edit->added);
    for (int n = 0; block.isValid() && n < eagerLayoutBlocks; ++n, block = block.next()) {
        document()->documentLayout()->blockBoundingRect(block);
        if (block == last) {
            block = QTextBlock();
            break;
        }
    }
    if (block.isValid())
        m_layoutStale = true;
    if (m_silent == 0 && edit->altersText)
        emit changed();
}

void Memo::setWordWrap(bool on)
{
    if (on == wordWrap())
        return;
    const QTextCursor selection = textCursor();
    setLineWrapMode(on ? WidgetWidth : NoWrap);
    setTextCursor(selection);
    m_layoutStale = true;
}

void Memo::replaceText(const QString& text)
{
    ++m_silent;
    // Also when the text area cannot take the text.
    const auto loud = qScopeGuard([this] { --m_silent; });
    m_layoutStale = true;
    // The new text takes the caret's format, which next to a stand-in is the stand-in's.
    moveCursor(QTextCursor::Start);
    setCurrentCharFormat(QTextCharFormat());
    if (!holdsReserved(text)) {
        setPlainText(text);
        return;
    }
    setPlainText(QString());
    // Part of the new text, not an edit to undo.
    const bool undo = document()->isUndoRedoEnabled();
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    insertText(cursor, text);
    document()->setUndoRedoEnabled(undo);
    moveCursor(QTextCursor::Start);
}

// Typed, pasted or put in by an input method: one edit, in the plain format whatever the
// caret's neighbours have.
void Memo::typeIn(const QString& text)
{
    QTextCursor cursor = textCursor();
    insertText(cursor, text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void Memo::insertFromMimeData(const QMimeData* source)
{
    if (source->hasText() && !source->text().isEmpty())
        typeIn(source->text());
}

// A copy gives the lines with their breaks and the characters as they came.
QMimeData* Memo::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(
        restoreReserved(selection.selectedText().replace(QChar::ParagraphSeparator, u'\n'),
                        selection.selectionStart()));
    return data;
}

void Memo::keyPressEvent(QKeyEvent* event)
{
    // Shift+Return would put in U+2028, which breaks the line on screen but not in the file.
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        QKeyEvent enter(event->type(), Qt::Key_Return, Qt::NoModifier, u"\r"_s);
        QPlainTextEdit::keyPressEvent(&enter);
        event->setAccepted(enter.isAccepted());
        return;
    }
    const QString typed = event->text();
    if (!isReadOnly() && holdsReserved(typed)) {
        typeIn(typed);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void Memo::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (isReadOnly() || !holdsReserved(commit)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The commit goes in as a paste does, in place of the selection or the stretch it
    // replaces; the rest of the event (the text being composed) as it came.
    QTextCursor replaced = textCursor();
    replaced.beginEditBlock();
    replaced.removeSelectedText();
    replaced.setPosition(replaced.position() + event->replacementStart());
    replaced.setPosition(replaced.position() + event->replacementLength(), QTextCursor::KeepAnchor);
    setTextCursor(replaced);
    typeIn(commit);
    replaced.endEditBlock();
    QInputMethodEvent composing(event->preeditString(), event->attributes());
    QPlainTextEdit::inputMethodEvent(&composing);
    event->accept();
}

QString Memo::restoreReserved(QString text, int position) const
{
    qsizetype i = text.indexOf(QChar(standIn));
    if (i < 0)
        return text;
    // The fragments of the blocks and the stand-ins, both in order, walked side by side.
    for (QTextBlock block = document()->findBlock(position + int(i)); i >= 0 && block.isValid();
         block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); i >= 0 && !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const char16_t reserved = standsFor(fragment.charFormat());
            for (; i >= 0 && position + i < fragment.position() + fragment.length();
                 i = text.indexOf(QChar(standIn), i + 1)) {
                if (reserved)
                    text[i] = QChar(reserved);
            }
        }
    }
    return text;
}

void Memo::ensureLayout()
{
    // A text area that has never been shown has not taken its size yet: deliver the
    // resize events that showing it would, so the text is laid out for its real width.
    for (QWidget* widget : {static_cast<QWidget*>(this), viewport()}) {
        if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
            QResizeEvent resize(widget->size(), QSize());
            QCoreApplication::sendEvent(widget, &resize);
            widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        }
    }
    if (!m_layoutStale)
        return;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (block.layout()->lineCount() == 0)
            layout->blockBoundingRect(block);
    }
    m_layoutStale = false;
}

int MemoLines::Count() const
{
    QTextDocument* document = m_memo->document();
    int lines;
    if (m_memo->wordWrap()) {
        m_memo->ensureLayout();
        lines = document->lineCount();
    } else {
        lines = document->blockCount();
    }
    return document->lastBlock().length() <= 1 ? lines - 1 : lines;
}

bool MemoLines::isEmpty() const
{
    return m_memo->document()->isEmpty();
}

QString MemoLines::operator[](int index) const
{
    if (index < 0)
        return QString();
    QTextDocument* document = m_memo->document();
    int start;
    int length;
    if (m_memo->wordWrap()) {
        m_memo->ensureLayout();
        const QTextBlock block = document->findBlockByLineNumber(index);
        if (!block.isValid())
            return QString();
        const QTextLine line = block.layout()->lineAt(index - block.firstLineNumber());
        if (!line.isValid())
            return QString();
        start = block.position() + line.textStart();
        length = line.textLength();
    } else {
        const QTextBlock block = document->findBlockByNumber(index);
        if (!block.isValid())
            return QString();
        start = block.position();
        length = block.length() - 1;
    }
    // Copies only the line's first code units, never the whole paragraph.
    QTextCursor cursor(document);
    cursor.setPosition(start);
    cursor.setPosition(start + qMin(length, maxLineLength), QTextCursor::KeepAnchor);
    return m_memo->restoreReserved(cursor.selectedText(), start);
}

void MemoLines::Clear()
{
    m_memo->replaceText(QString());
}

void MemoLines::LoadFromFile(const QString& path)
{
    QByteArray bytes = readFileBytes(path);
    // The text area does not redraw until the text is in, also when loading fails.
    m_memo->setUpdatesEnabled(false);
    const auto redraw = qScopeGuard([this] { m_memo->setUpdatesEnabled(true); });
    const DetectedEncoding detected = detectEncoding(bytes);
    Encoding = detected.encoding;
    const QString text = decodeFileText(std::move(bytes), detected, LegacyCodec::forLocale());
    if (alreadyShows(text))
        return;
    try {
        m_memo->replaceText(text);
    } catch (const std::bad_alloc&) {
        throw EInvalidOperation(u"Text exceeds memo capacity"_s);
    }
    emit m_memo->changed();
}

void MemoLines::SaveToFile(const QString& path) const
{
    TextFileWriter file(path, Encoding.value_or(TextEncoding::Legacy), LegacyCodec::forLocale());
    const QTextDocument* document = m_memo->document();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (block != document->firstBlock())
            file.write(u"\r\n");
        file.write(m_memo->restoreReserved(block.text(), block.position()));
    }
    file.commit();
}

// Whether the text area's text, with CR LF between its lines, is `text`; compared block
// by block, without a copy of the whole text.
bool MemoLines::alreadyShows(const QString& text) const
{
    const QTextDocument* document = m_memo->document();
    if (qsizetype(document->characterCount()) + document->blockCount() - 2 != text.size())
        return false;
    qsizetype at = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (at > 0) {
            if (QStringView(text).mid(at, 2) != u"\r\n")
                return false;
            at += 2;
        }
        const QString line = m_memo->restoreReserved(block.text(), block.position());
        if (QStringView(text).mid(at, line.size()) != line)
            return false;
        at += line.size();
    }
    return true;
}
