#pragma once

#include "foundation/Clock.h"
#include "foundation/Result.h"

#include <QList>
#include <QPair>
#include <QString>

// Mail leaves through a folder: one text file per message, owner-only, with
// "To:" and "Subject:" lines, further header lines, a blank line and the text.
class Outbox
{
public:
    // Files are named after the clock's time, so the folder lists them in order.
    Outbox(QString folder, const Clock &clock)
        : m_folder(std::move(folder)), m_clock(clock)
    {
    }

    using Fields = QList<QPair<QString, QString>>;
    Result<void> send(const QString &to, const QString &subject, const QString &text, const Fields &fields = {});

private:
    QString m_folder;
    const Clock &m_clock;
};
