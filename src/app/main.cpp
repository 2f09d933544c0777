#include "Main/main.h"

#include "About/about.h"
#include "app/application.h"
#include "platform/espeakvoice.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The engine gets ready while the windows are built, for the greeting to come sooner.
    prepareEspeakEngine();
    QApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(u"Velmora"_qs);
    QCoreApplication::setApplicationVersion(u"1.0.0.0"_qs);
    const auto voice = registerEspeakVoice();
    return Application::start([](Application& application) {
        application.createForm(Form1);
        application.createForm(AboutBox);
    });
}
