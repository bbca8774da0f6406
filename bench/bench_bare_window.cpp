// The floor the client's window is measured against: a bare Qt Widgets
// window of the same size and fonts, with a bold and a regular Chinese
// label, and the same benchmark hooks as the client driver.
#include "BenchProbe.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    BenchProbe::mark("main");
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC"), font.family()});
    QApplication::setFont(font);
    BenchProbe::mark("app");
    BenchProbe::mark("settings"); // it reads none

    QWidget window;
    window.setWindowTitle(QStringLiteral("云豆VPN"));
    window.setFixedSize(400, 720);
    auto *layout = new QVBoxLayout(&window);
    // The home screen shows Chinese in two weights, so does the floor: the
    // regular and the bold face each bring their own tables and glyphs.
    auto *title = new QLabel(QStringLiteral("云豆加速器"), &window);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title, 0, Qt::AlignCenter);
    layout->addWidget(new QLabel(QStringLiteral("智能代理：开启加速"), &window), 0, Qt::AlignCenter);
    BenchProbe probe(&window);
    window.show();
    BenchProbe::mark("window");
    return app.exec();
}
