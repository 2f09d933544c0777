#pragma once

#include "controls/memo.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

// The lines that the text area's own layout shows, every paragraph laid out by it: with
// word wrap on, each line of each paragraph, else each paragraph; cut to the line list's
// length and without an empty last line. The texts are taken from `paragraphs`, the text
// as it was given to the text area, when there is one, else from the document with its
// stand-ins given back as the characters they stand for.
inline QStringList shownLines(Memo* memo, QStringList paragraphs = {})
{
    QTextDocument* document = memo->document();
    QStringList shown;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        const QString text = paragraphs.isEmpty()
                                 ? memo->restoreReserved(block.text(), block.position())
                                 : paragraphs[block.blockNumber()];
        if (!memo->wordWrap()) {
            shown << text.left(MemoLines::maxLineLength);
            continue;
        }
        document->documentLayout()->blockBoundingRect(block);
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            shown << text.mid(line.textStart(), qMin(line.textLength(), MemoLines::maxLineLength));
        }
    }
    if (document->lastBlock().length() <= 1)
        shown.removeLast();
    return shown;
}
