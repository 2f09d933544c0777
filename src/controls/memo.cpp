#include "memo.h"

#include "platform/legacycodec.h"
#include "platform/memoryroom.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace {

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

Memo::Memo(QWidget* parent, LineIndex::Options lineIndex)
    : QPlainTextEdit(parent)
    , m_lineIndex(
          document(), [this] { return wrappedLayout(); },
          [this] { emit failed(LineIndex::capacityExceeded()); }, lineIndex)
{
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(WidgetWidth);
    connect(document(), &QTextDocument::contentsChange, this, &Memo::contentsChanging);
    connect(document(), &QTextDocument::contentsChanged, this, &Memo::contentsChanged);
}

// A new width or font has the text area lay out the whole text again, and the lines
// counted anew.
void Memo::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        m_lineIndex.restartSoon();
}

void Memo::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_lineIndex.restartSoon();
}

// The document tells of an edit before its layout has taken it in, and the layout then
// clears the blocks of an edit that spans several; so the edit's lines are counted only
// once the document reports the edit done.
void Memo::contentsChanging(int position, int removed, int added)
{
    m_pendingEdit = {position, added, removed != 0 || added != 0};
}

void Memo::contentsChanged()
{
    const std::optional<PendingEdit> edit = std::exchange(m_pendingEdit, std::nullopt);
    if (!edit)
        return;
    m_lineIndex.edited(edit->position, edit->added, wordWrap());
    if (m_silent == 0 && edit->altersText)
        emit changed();
}

// The layout of the paragraphs as the text area shows them with word wrap on, also while
// it is off.
LineIndex::Layout Memo::wrappedLayout()
{
    // A text area that has never been shown has not taken its size yet: deliver the resize
    // events that showing it would, so the text is laid out for its real width.
    for (QWidget* widget : {static_cast<QWidget*>(this), viewport()}) {
        if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
            QResizeEvent resize(widget->size(), QSize());
            QCoreApplication::sendEvent(widget, &resize);
            widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        }
    }
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(wordWrapMode());
    qreal width = viewport()->width();
    if (width <= 0)
        width = INT_MAX;
    return {document()->defaultFont(), option, width - 2 * document()->documentMargin()};
}

void Memo::setWordWrap(bool on)
{
    if (on == wordWrap())
        return;
    const QTextCursor selection = textCursor();
    setLineWrapMode(on ? WidgetWidth : NoWrap);
    setTextCursor(selection);
}

void Memo::replaceText(const QString& text)
{
    ++m_silent;
    // Also when the text area cannot take the text.
    const auto loud = qScopeGuard([this] { --m_silent; });
    // The new text takes the caret's format, which next to a stand-in is the stand-in's.
    moveCursor(QTextCursor::Start);
    setCurrentCharFormat(QTextCharFormat());
    if (!holdsReserved(text)) {
        setPlainText(text);
    } else {
        setPlainText(QString());
        // Part of the new text, not an edit to undo.
        const bool undo = document()->isUndoRedoEnabled();
        document()->setUndoRedoEnabled(false);
        QTextCursor cursor(document());
        insertText(cursor, text);
        document()->setUndoRedoEnabled(undo);
        moveCursor(QTextCursor::Start);
    }
    // Counted from the next event on, once a Load has let go of what it read and decoded.
    m_lineIndex.restartSoon();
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

LineCount MemoLines::Count() const
{
    if (m_memo->wordWrap())
        return m_memo->m_lineIndex.count();
    const QTextDocument* document = m_memo->document();
    return document->blockCount() - (document->lastBlock().length() <= 1 ? 1 : 0);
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
    QTextBlock block;
    int start; // in the paragraph
    int length;
    if (m_memo->wordWrap()) {
        const LineIndex::Line line = m_memo->m_lineIndex.find(index);
        if (!line.block.isValid())
            return QString();
        block = line.block;
        start = line.start;
        length = line.length;
    } else {
        block = document->findBlockByNumber(index);
        if (!block.isValid())
            return QString();
        start = 0;
        length = block.length() - 1;
    }
    length = qMin(length, maxLineLength);
    const int position = block.position() + start;
    // A paragraph no longer than a line may be is copied at once; of a longer one only the
    // line's first code units, never the whole paragraph. Not through a cursor, which lays
    // the paragraph out and leaves its layout data behind, memory that grew with every line.
    if (block.length() - 1 <= maxLineLength)
        return m_memo->restoreReserved(block.text().mid(start, length), position);
    QString text(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = document->characterAt(position + int(i));
    return m_memo->restoreReserved(std::move(text), position);
}

bool MemoLines::waitReady(int index, QDeadlineTimer deadline) const
{
    return !m_memo->wordWrap() || m_memo->m_lineIndex.waitCounted(index, deadline);
}

void MemoLines::Clear()
{
    m_memo->replaceText(QString());
}

void MemoLines::LoadFromFile(const QString& path)
{
    TextFileReader file(path);
    // The text area does not redraw until the text is in, also when loading fails.
    m_memo->setUpdatesEnabled(false);
    const auto redraw = qScopeGuard([this] { m_memo->setUpdatesEnabled(true); });
    const DetectedEncoding detected = file.encoding();
    Encoding = detected.encoding;
    // A text that the process cannot hold is refused before it is read, as far as its size
    // tells, and again before the text area takes it, once its paragraphs are counted;
    // memory that runs out all the same on the way is the same failure.
    const auto requireRoom = [](qint64 cost) {
        if (cost > memoryRoom(processMemoryLimits()))
            throw std::bad_alloc();
    };
    try {
        requireRoom(loadCost(file.size(), detected.encoding, 0));
        const FileText read = file.readText(LegacyCodec::forLocale());
        requireRoom(loadCost(read.bytes, detected.encoding, read.lineBreaks));
        if (alreadyShows(read.text))
            return;
        m_memo->replaceText(read.text);
    } catch (const std::bad_alloc&) {
        throw LineIndex::capacityExceeded();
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

// Whether the text area's text is `text`, whose lines may end in CR LF, CR or LF, each one
// break as the document takes them; compared block by block, without a copy of the whole
// text.
bool MemoLines::alreadyShows(const QString& text) const
{
    const QTextDocument* document = m_memo->document();
    // One or two units a break.
    const qsizetype units = qsizetype(document->characterCount()) - 1;
    if (text.size() < units || text.size() > units + document->blockCount() - 1)
        return false;
    const QStringView rest(text);
    qsizetype at = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (block != document->firstBlock()) {
            if (rest.mid(at, 2) == u"\r\n")
                at += 2;
            else if (rest.mid(at, 1) == u"\r" || rest.mid(at, 1) == u"\n")
                ++at;
            else
                return false;
        }
        const QString line = m_memo->restoreReserved(block.text(), block.position());
        if (rest.mid(at, line.size()) != line)
            return false;
        at += line.size();
    }
    return at == text.size();
}
