#include "platform/ProgramLocation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    platform::ProgramLocation::initFromArguments(argv[0]);
    // One look on every system: the window's colours are its own.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    MainWindow window;
    window.show();
    return app.exec();
}
