#include "memo.h"

#include "platform/legacycodec.h"
#include "platform/memoryroom.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QMimeData>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {

// Blocks of an edit up to this many are laid out at once; a larger change (a paste, a
// load) leaves the rest to the next full count.
constexpr int eagerLayoutBlocks = 64;

// The document ends a paragraph at U+2029 and breaks a line at U+2028, but in a file both
// are characters of a line. The text area keeps them as two noncharacters, code points
// that Unicode leaves to a program's own use, which break nothing (the document itself
// uses U+FDD0 and U+FDD1 to mark frames).
constexpr char16_t lineSeparatorStandIn = 0xFDD2;
constexpr char16_t paragraphSeparatorStandIn = 0xFDD3;

QString toDocumentText(QString text)
{
    return text.replace(QChar::LineSeparator, QChar(lineSeparatorStandIn))
        .replace(QChar::ParagraphSeparator, QChar(paragraphSeparatorStandIn));
}

QString fromDocumentText(QString text)
{
    return text.replace(QChar(lineSeparatorStandIn), QChar::LineSeparator)
        .replace(QChar(paragraphSeparatorStandIn), QChar::ParagraphSeparator);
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
    setPlainText(toDocumentText(text));
}

// A paste keeps the separators in the line, as Load does.
void Memo::insertFromMimeData(const QMimeData* source)
{
    if (!source->hasText())
        return;
    QMimeData text;
    text.setText(toDocumentText(source->text()));
    QPlainTextEdit::insertFromMimeData(&text);
}

// A copy gives the lines with their breaks and the separators as they came.
QMimeData* Memo::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(
        fromDocumentText(textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n')));
    return data;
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
    // Copies only the line's first code units, never the whole paragraph; and not through a
    // cursor, which lays the paragraph out and leaves its layout data behind, memory that
    // grew with every line read.
    QString text(qMin(length, maxLineLength), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = document->characterAt(start + int(i));
    return fromDocumentText(std::move(text));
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
    // tells, and again before it is decoded, once its paragraphs are counted; memory that
    // runs out all the same on the way is the same failure.
    const auto requireRoom = [](qint64 cost) {
        if (cost > memoryRoom(processMemoryLimits()))
            throw std::bad_alloc();
    };
    try {
        requireRoom(loadCost(file.size(), detected.encoding, 0));
        QByteArray bytes = file.readAll();
        requireRoom(
            loadCost(bytes.size(), detected.encoding, countLineBreaks(bytes, detected.encoding)));
        const QString text = decodeFileText(std::move(bytes), detected, LegacyCodec::forLocale());
        if (holds(text))
            return;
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
        file.write(fromDocumentText(block.text()));
    }
    file.commit();
}

// Whether the text area's text, with CR LF between its lines, is `text`; compared block
// by block, without a copy of the whole text.
bool MemoLines::holds(const QString& text) const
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
        const QString line = fromDocumentText(block.text());
        if (QStringView(text).mid(at, line.size()) != line)
            return false;
        at += line.size();
    }
    return true;
}
