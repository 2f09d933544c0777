#include "windows/Main/main.h"

#include "platform/espeakvoice.h"
#include "platform/speechdvoice.h"
#include "shell/application.h"
#include "version.h"
#include "windows/About/about.h"

#include <QApplication>
#include <fontconfig/fontconfig.h>
#include <thread>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    // The engine gets ready while the windows are built, for the greeting to come sooner.
    startEspeakEngineAhead();
    // And the connection to the voice the user chose for the desktop, if any.
    startSpeechDispatcherAhead();
    // So does the font configuration, which the reader window's first text waits for;
    // it is ready before the first window is built, or the toolkit would load it again.
    std::jthread fontConfiguration(FcInit);
    QApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(u"Velmora"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(VELMORA_VERSION));
    const auto engine = registerEspeakVoice();
    const auto voice = registerChosenVoice(engine->clsid());
    return Application::start([&](Application& application) {
        fontConfiguration.join();
        application.createForm(Form1);
        application.createForm(AboutBox);
    });
}
