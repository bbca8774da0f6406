#pragma once

#include "entity/LineRecord.h"
#include "utils/EventBus.h"

#include <QList>
#include <QObject>
#include <QCoroTask>

#include <optional>

class IToast;

// The recommended-lines panel's state: every line of the backend as a card,
// the stored choice marked, and a choice by pressing a card.
class _RecentConnection : public QObject
{
    Q_OBJECT

public:
    explicit _RecentConnection(IToast &toast, QObject *parent = nullptr);

    // Loads the lines, reads the stored choice and follows later choices.
    void initState();

    const QList<LineRecord> &lines() const { return m_lines; }
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    bool isMarked(const LineRecord &line) const { return m_selectedId == line.idText(); }

    // The connection state as the home screen last drew it; a choice is
    // refused while connected.
    void setConnected(bool isConnected) { m_isConnected = isConnected; }
    bool isConnected() const { return m_isConnected; }

    QCoro::Task<> getServerList();
    QCoro::Task<> _getDefSelectLine();
    // Chooses the line of the card at this position.
    void chooseLine(qsizetype index);

Q_SIGNALS:
    void stateChanged();

private:
    IToast &m_toast;
    QList<LineRecord> m_lines;
    std::optional<QString> m_selectedId;
    bool m_isConnected = false;
    EventSubscription m_lineSelectSubscription;
};
