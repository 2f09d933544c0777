#include "Main/main.h"

#include "About/about.h"
#include "app/application.h"
#include "platform/espeakvoice.h"

#include <QApplication>
#include <fontconfig/fontconfig.h>
#include <thread>

int main(int argc, char* argv[])
{
    // The engine gets ready while the windows are built, for the greeting to come sooner.
    prepareEspeakEngine();
    // So does the font configuration, which the reader window's first text waits for;
    // it is ready before the first window is built, or the toolkit would load it again.
    std::jthread fontConfiguration(FcInit);
    QApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(u"Velmora"_qs);
    QCoreApplication::setApplicationVersion(u"1.0.0.0"_qs);
    const auto voice = registerEspeakVoice();
    return Application::start([&](Application& application) {
        fontConfiguration.join();
        application.createForm(Form1);
        application.createForm(AboutBox);
    });
}
