#pragma once

#include <QString>
#include <QTextStream>

// What the operator's commands print: results on standard output, a refusal
// on standard error with the program's name, answered with exit status 1.
namespace CommandOutput {

inline int fail(const QString &message)
{
    QTextStream(stderr) << "yundo-server: " << message << Qt::endl;
    return 1;
}

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

} // namespace CommandOutput
