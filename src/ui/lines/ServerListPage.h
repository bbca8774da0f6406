#pragma once

#include "lines/ServerListPageState.h"
#include "platform/AppServices.h"

#include <QWidget>

class QPushButton;
class QVBoxLayout;

// The line list screen on "/serverList": a title bar with back and refresh,
// the notice on latency, and a row for every line with the chosen one
// checked; "选择" on a row chooses its line and goes back.
//
// Object names: "serverListScreen", "serverListBack", "serverListRefresh",
// "noticeBar", "serverRow" (each row, with the property "lineId"),
// "serverRowSelect" (the row's "选择"; on the chosen row it carries the check
// mark and is described as "已选择").
class ServerListPage : public QWidget
{
    Q_OBJECT

public:
    explicit ServerListPage(const AppServices &services, QWidget *parent = nullptr);

    _ServerListPageState &state() { return m_state; }
    QList<QWidget *> rows() const;

private:
    void redraw();
    QWidget *makeRow(const ServerEntity &line, qsizetype index);

    _ServerListPageState m_state;
    QWidget *m_list;
    QVBoxLayout *m_rows;
};
