#pragma once

#include "entity/server_entity.h"
#include "platform/AppServices.h"

#include <QList>
#include <QObject>
#include <QCoroTask>

// The line list screen's state: every line of the backend with the stored
// choice marked, and the choice of another line.
class _ServerListPageState : public QObject
{
    Q_OBJECT

public:
    explicit _ServerListPageState(const AppServices &services, QObject *parent = nullptr);

    const QList<ServerEntity> &lines() const { return m_lines; }
    // The stored "defLineId" as read after the last load; empty before.
    const QString &selectedId() const { return m_selectedId; }
    bool isSelected(const ServerEntity &line) const { return QString::number(line.id) == m_selectedId; }

    // Loads the lines again. A load still waiting for its reply is superseded:
    // its reply is ignored.
    QCoro::Task<> _getLines();
    // Records the line at this position as the chosen one, announces it and
    // closes the screen.
    void chooseLine(qsizetype index);

Q_SIGNALS:
    void stateChanged();

private:
    AppServices m_services;
    QList<ServerEntity> m_lines;
    QList<LineRecord> m_records; // the records m_lines was made from, position for position
    QString m_selectedId;
    quint64 m_load = 0; // the newest load; replies of older ones are ignored
};
