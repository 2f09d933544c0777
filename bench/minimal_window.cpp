// The least a Qt Widgets program does to show a window: the baseline of bench/startup.
#include <QApplication>
#include <QWidget>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(u"Minimal window"_s);
    window.show();
    return application.exec();
}
