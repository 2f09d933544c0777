// The least a Qt Widgets program does to show a window: the baseline of bench/startup.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.show();
    return application.exec();
}
