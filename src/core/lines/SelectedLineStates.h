#pragma once

#include "utils/EventBus.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>

class IDialogs;
class INavigator;
class TrafficMeter;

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

// The in-use card, shown while connected: names the line in use, and under
// it the connection's live numbers (rates when the core reports them, the
// time since switching on); pressing it only tells the user to disconnect
// first.
class _ConnectionStatsState : public StoredLineLabelState
{
    Q_OBJECT

public:
    // Without a meter (or once it is gone) the card shows the line alone.
    explicit _ConnectionStatsState(IDialogs &dialogs, TrafficMeter *meter = nullptr, QObject *parent = nullptr);
    ~_ConnectionStatsState() override;

    QCoro::Task<> initLineName() { return readLineLabel(); }
    QString text() const;
    // "↑ 12.3 KB/s  ↓ 1.2 MB/s", empty while the core's API gives none.
    QString speedText() const;
    // "已加速 01:02:03".
    QString elapsedText() const;
    // The same for the screen reader, in words.
    QString speedDescription() const;
    // Whether the card is on screen: the numbers are read each second then.
    void setShown(bool shown);
    QCoro::Task<> press();

Q_SIGNALS:
    // The numbers under the line changed.
    void trafficChanged();

private:
    IDialogs &m_dialogs;
    QPointer<TrafficMeter> m_meter;
    bool m_shown = false;
};
