// yundo-node: keeps a line server's core in step with the backend's user
// list and reports the traffic each account moved.
#include "NodeAgent.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("yundo-node"));
    const Result<NodeOptions> options = parseNodeOptions(app.arguments());
    if (!options) {
        QTextStream(stderr) << "yundo-node: " << options.error() << Qt::endl;
        return 2;
    }
    if (!options->help.isEmpty()) {
        QTextStream(stdout) << options->help;
        return 0;
    }
    NodeAgent agent(*options);
    if (const Result<void> opened = agent.open(); !opened) {
        QTextStream(stderr) << "yundo-node: " << opened.error() << Qt::endl;
        return 1;
    }
    qInfo().noquote() << "yundo-node: node" << options->nodeId << "for" << options->backend.toString()
                      << "every" << options->intervalSeconds << "s";
    agent.run(); // runs for the process's life
    return app.exec();
}
