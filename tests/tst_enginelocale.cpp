#include "platform/espeakvoice.h"
#include "speech/speaktext.h"
#include "support/soundrecorder.h"

#include <QTest>
#include <clocale>
#include <langinfo.h>

using namespace Qt::StringLiterals;

// The engine starts once per process, so this is a program of its own: starting it leaves
// the program's locale, and so the character set files without a mark are read in, as
// it was.
class TestEngineLocale : public QObject {
    Q_OBJECT

private slots:
    void engineKeepsTheProgramsLocale()
    {
        if (!SoundRecorder::available())
            QSKIP("No test sound server: run the tests through scripts/test");
        const QByteArray programCType = setlocale(LC_CTYPE, "C");
        const auto voice = registerEspeakVoice();
        VoiceHolder holder;
        QString text = u"Locale."_s;
        SpeakText(text, holder);
        const QByteArray ctype = setlocale(LC_CTYPE, nullptr);
        const QByteArray codeset = nl_langinfo(CODESET);
        setlocale(LC_CTYPE, programCType.constData());
        QCOMPARE(ctype, "C");
        QCOMPARE(codeset, "ANSI_X3.4-1968");
    }
};

QTEST_MAIN(TestEngineLocale)
#include "tst_enginelocale.moc"
