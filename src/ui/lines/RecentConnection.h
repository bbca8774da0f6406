#pragma once

#include "lines/RecentConnectionState.h"

#include <QColor>
#include <QWidget>

class IToast;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

// How a line card looks for the connection state and whether it is the
// card of the chosen line.
struct LineCardLook {
    QColor background;
    bool raised = false;
    QColor title;
    QColor count;
    bool countBold = false;
    bool checkIcon = false;

    static LineCardLook of(bool isConnected, bool marked);
};

// The "优质线路" panel of the home screen: a header with a refresh icon and
// a sideways strip with a card for every line; pressing a card chooses its
// line. Its state lives as long as the panel; the home screen hands it the
// connection state at each redraw.
//
// Object names: "recentConnection", "recentConnectionRefresh", "lineCard"
// (each card, with the properties "lineId" and "marked"; the marked card is
// described as "已选择" to screen readers).
class RecentConnection : public QWidget
{
    Q_OBJECT

public:
    explicit RecentConnection(IToast &toast, QWidget *parent = nullptr);

    void setConnected(bool isConnected);
    _RecentConnection &state() { return m_state; }
    QList<QPushButton *> cards() const;
    QColor headerColor() const;

private:
    void redraw();
    void restyleHeader();
    void restyleCard(QPushButton *card);
    QPushButton *makeCard(const LineRecord &line, qsizetype index);

    _RecentConnection m_state;
    QLabel *m_title;
    QLabel *m_hint;
    QToolButton *m_refresh;
    QWidget *m_strip;
    QHBoxLayout *m_cards;
};
