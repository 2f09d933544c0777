#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QPrintDialog>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The texts of a menu's actions, separators left out.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    delete menu;
    return texts;
}

// What the toolkit shows in a dialog: its title, its labels and its buttons.
QStringList dialogTexts(QDialog* dialog)
{
    QStringList texts = {dialog->windowTitle()};
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisibleTo(dialog) && !label->text().isEmpty())
            texts << label->text();
    }
    for (const QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        for (const QAbstractButton* button : box->buttons())
            texts << button->text();
    }
    return texts;
}

// The texts of a window's own: its title, its labels' and buttons' captions.
QStringList ownTexts(QWidget* window)
{
    QStringList texts = {window->windowTitle()};
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        if (child->window() != window)
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(child))
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(child))
            texts << button->text();
    }
    return texts;
}

struct Expected {
    QStringList textAreaMenu; // the text area's context menu
    QStringList openDialog;   // the Load dialog's title, labels and buttons
    QString printTitle;
};

// What the toolkit shows in each language that ctest sets for a run of this test. Swahili,
// which Qt has no translation for, shows the toolkit's English.
const QMap<QString, Expected> expectations = {
    {u"de"_s,
     {{u"&Rückgängig\tStrg+Z"_s, u"Wieder&herstellen\tStrg+Y"_s, u"&Ausschneiden\tStrg+X"_s,
       u"&Kopieren\tStrg+C"_s, u"Einf&ügen\tStrg+V"_s, u"Löschen"_s, u"Alles auswählen\tStrg+A"_s},
      {u"Öffnen"_s, u"Suchen in:"_s, u"Datei&name:"_s, u"Dateien des Typs:"_s, u"&Öffnen"_s,
       u"Abbrechen"_s},
      u"Drucken"_s}},
    {u"ru"_s,
     {{u"&Отменить действие\tCtrl+Z"_s, u"&Повторить действие\tCtrl+Y"_s, u"&Вырезать\tCtrl+X"_s,
       u"&Копировать\tCtrl+C"_s, u"В&ставить\tCtrl+V"_s, u"Удалить"_s, u"Выделить всё\tCtrl+A"_s},
      {u"Открыть"_s, u"Перейти к:"_s, u"&Имя файла:"_s, u"Типы файлов:"_s, u"&Открыть"_s,
       u"Отмена"_s},
      u"Печать"_s}},
    {u"ja"_s,
     {{u"元に戻す(&U)\tCtrl+Z"_s, u"やり直す(&R)\tCtrl+Y"_s, u"切り取り(&T)\tCtrl+X"_s,
       u"コピー(&C)\tCtrl+C"_s, u"貼り付け(&P)\tCtrl+V"_s, u"削除"_s, u"すべてを選択\tCtrl+A"_s},
      {u"開く"_s, u"アドレス:"_s, u"ファイル名(&N):"_s, u"ファイルの種類:"_s, u"開く(&O)"_s,
       u"キャンセル"_s},
      u"印刷"_s}},
    {u"sw"_s,
     {{u"&Undo\tCtrl+Z"_s, u"&Redo\tCtrl+Y"_s, u"Cu&t\tCtrl+X"_s, u"&Copy\tCtrl+C"_s,
       u"&Paste\tCtrl+V"_s, u"Delete"_s, u"Select All\tCtrl+A"_s},
      {u"Open"_s, u"Look in:"_s, u"File &name:"_s, u"Files of type:"_s, u"&Open"_s, u"Cancel"_s},
      u"Print"_s}},
};

} // namespace

// The toolkit's own texts in the user's language, the program's own in English.
class TestToolkitTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_language = QLocale::languageToCode(QLocale().language());
        if (m_language != u"sw" &&
            !QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_"_s +
                           m_language + u".qm"_s))
            QSKIP("Qt's translations (qt6-translations-l10n) are not installed");
    }

    void toolkitTextsInTheUsersLanguage()
    {
        QVERIFY2(expectations.contains(m_language),
                 qPrintable(u"no expectations for the language \"%1\""_s.arg(m_language)));
        const Expected& expected = expectations[m_language];
        RecordingVoice voice;
        Program program;
        Form1->show();
        QCOMPARE(actionTexts(Form1->Memo1->createStandardContextMenu()), expected.textAreaMenu);
        QStringList open, print;
        ModalWatcher watcher;
        watcher.onDialog = [&](QDialog* dialog) {
            (qobject_cast<QPrintDialog*>(dialog) ? print : open) = dialogTexts(dialog);
            dialog->reject();
        };
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QCOMPARE(open, expected.openDialog);
        Form1->Memo1->setPlainText(u"Some text."_s);
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QVERIFY2(!print.isEmpty(), "no print dialog");
        QCOMPARE(print.first(), expected.printTitle);
    }

    // Also in Hebrew, whose translation has its own word for the toolkit's "OK".
    void programTextsStayAsTheyAre()
    {
        RecordingVoice voice;
        voice.createResult = E_FAIL;
        // The greeting fails: the error display's box, its caption, text and one button.
        QStringList box;
        ModalWatcher watcher;
        watcher.onBox = [&](QMessageBox* shown) {
            box = {shown->windowTitle(), shown->text()};
            for (const QAbstractButton* button : shown->buttons())
                box << button->text();
        };
        Program program;
        QCOMPARE(box, QStringList({u"Velmora"_s, u"Unspecified error, ProgID: \"SAPI.SpVoice\""_s,
                                   u"OK"_s}));
        QCOMPARE(ownTexts(Form1),
                 QStringList({u"Velmora"_s, u"Read Line"_s, u"Line to read"_s, u"Read Text"_s,
                              u"Clear Text"_s, u"Load"_s, u"Save"_s,
                              u"Text to read (Press the 'Esc' key to stop reading)"_s,
                              u"Word Wrap"_s, u"About"_s, u"Exit"_s, u"Print"_s}));
        QCOMPARE(ownTexts(AboutBox), QStringList({u"About"_s, u"Velmora, V1.0"_s,
                                                  u"Copyright (c) 2026 The Velmora developers"_s,
                                                  u"OK"_s, u"Print"_s}));
    }

private:
    QString m_language;
};

QTEST_MAIN(TestToolkitTexts)
#include "tst_toolkittexts.moc"
