#include "windows/Main/main.h"

#include "platform/espeakvoice.h"
#include "shell/application.h"
#include "version.h"
#include "windows/About/about.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(u"Velmora"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(VELMORA_VERSION));
    const auto voice = registerEspeakVoice();
    return Application::start([](Application& application) {
        application.createForm(Form1);
        application.createForm(AboutBox);
    });
}
