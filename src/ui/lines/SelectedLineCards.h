#pragma once

#include "lines/SelectedLineStates.h"

#include <QPushButton>

class IDialogs;
class INavigator;
class QLabel;
class QVBoxLayout;
class TrafficMeter;

// The card at the bottom of the home screen: an icon, the line's text in
// bold and a chevron, on a card of its own colour. One of the two is shown,
// by the connection state, and made afresh when that changes.
class SelectedLineCard : public QPushButton
{
    Q_OBJECT

public:
    QColor cardColor() const { return m_color; }
    QString cardText() const;

protected:
    SelectedLineCard(const QString &objectName, const QColor &color, const QString &iconAsset,
                     const QColor &iconColor, QWidget *parent);
    // Draws the text of the state now and whenever it changes.
    void follow(StoredLineLabelState &state, std::function<QString()> text);
    // A line under the text.
    void addUnderText(QWidget *widget);

private:
    void redraw();

    QColor m_color;
    QLabel *m_text;
    QVBoxLayout *m_textColumn;
    std::function<QString()> m_textOf;
};

// Shown while disconnected: names the chosen line and opens the line list.
class SelectLocation : public SelectedLineCard
{
    Q_OBJECT

public:
    explicit SelectLocation(INavigator &navigator, QWidget *parent = nullptr);
    _SelectLocationState &state() { return m_state; }

private:
    _SelectLocationState m_state;
};

// Shown while connected: names the line in use, and under it the rates
// ("↑ 12.3 KB/s  ↓ 1.2 MB/s", only where the core reports them) and the time
// since switching on ("已加速 01:02:03"). While it is on screen the numbers
// are read each second.
//
// Object names of the two lines: "connectionSpeed", "connectionElapsed".
class ConnectionStats : public SelectedLineCard
{
    Q_OBJECT

public:
    explicit ConnectionStats(IDialogs &dialogs, TrafficMeter *meter = nullptr, QWidget *parent = nullptr);
    _ConnectionStatsState &state() { return m_state; }
    QLabel *speedLabel() const { return m_speed; }
    QLabel *elapsedLabel() const { return m_elapsed; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void redrawTraffic();

    _ConnectionStatsState m_state;
    QLabel *m_speed;
    QLabel *m_elapsed;
};
