#include "windows/Main/main.h"

#include "platform/espeakvoice.h"
#include "shell/application.h"
#include "windows/About/about.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(u"Velmora"_qs);
    QCoreApplication::setApplicationVersion(u"1.0.0.0"_qs);
    const auto voice = registerEspeakVoice();
    return Application::start([](Application& application) {
        application.createForm(Form1);
        application.createForm(AboutBox);
    });
}
