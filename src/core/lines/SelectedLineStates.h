#pragma once

#include "utils/EventBus.h"

#include <QObject>
#include <QString>
#include <QCoroTask>

class IDialogs;
class INavigator;

// The label of the stored line ("defRegion"), as one of the two bottom cards
// of the home screen last read it.
class StoredLineLabelState : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Empty until a stored label has been read.
    const QString &lineLabel() const { return m_lineLabel; }

Q_SIGNALS:
    void stateChanged();

protected:
    // Reads "defRegion"; an absent key leaves the label as it was.
    QCoro::Task<> readLineLabel();

private:
    QString m_lineLabel;
};

// The selected-line card, shown while disconnected: names the chosen line
// and opens the line list screen.
class _SelectLocationState : public StoredLineLabelState
{
    Q_OBJECT

public:
    explicit _SelectLocationState(INavigator &navigator, QObject *parent = nullptr);

    QCoro::Task<> initSelectLine() { return readLineLabel(); }
    QString text() const;
    void open();

private:
    INavigator &m_navigator;
    EventSubscription m_lineSelectSubscription;
};

// The in-use card, shown while connected: names the line in use; pressing it
// only tells the user to disconnect first.
class _ConnectionStatsState : public StoredLineLabelState
{
    Q_OBJECT

public:
    explicit _ConnectionStatsState(IDialogs &dialogs, QObject *parent = nullptr);

    QCoro::Task<> initLineName() { return readLineLabel(); }
    QString text() const;
    QCoro::Task<> press();

private:
    IDialogs &m_dialogs;
};
