#include "MainWindow.h"
#include "utils/http/EndpointSelection.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("云豆加速器"));

    MainWindow window;
    window.show();

    initBaseUrl(); // runs alongside; requests read the base URL it settles on

    return app.exec();
}
