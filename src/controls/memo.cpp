#include "memo.h"

#include "platform/legacycodec.h"

#include <QMimeData>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {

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
    m_edit = {position, added, removed != 0 || added != 0};
}

void Memo::contentsChanged()
{
    const std::optional<PendingEdit> edit = std::exchange(m_edit, std::nullopt);
    if (!edit)
        return;
    m_lineIndex.edited(edit->position, edit->added);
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
}

void Memo::replaceText(const QString& text)
{
    ++m_silent;
    // Also when the text area cannot take the text.
    const auto loud = qScopeGuard([this] { --m_silent; });
    setPlainText(toDocumentText(text));
    // Counted from the next event on, once a Load has let go of what it read and decoded.
    m_lineIndex.restartSoon();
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
    int start;
    int length;
    if (m_memo->wordWrap()) {
        const auto [block, above] = m_memo->m_lineIndex.find(index);
        if (!block.isValid())
            return QString();
        const QTextLine line = block.layout()->lineAt(index - above);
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
    return fromDocumentText(cursor.selectedText());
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
    if (holds(text))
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
