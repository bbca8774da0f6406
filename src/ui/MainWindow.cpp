#include "MainWindow.h"

#include "BuildConfig.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("云豆VPN_") + BuildConfig::kAppVersion);
    setFixedSize(400, 700);
}
