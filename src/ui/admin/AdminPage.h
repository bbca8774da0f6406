#pragma once

#include "platform/AppServices.h"

#include <QWidget>

#include <memory>

class _AdminPageState;
class QLabel;
class QLineEdit;

// The administrator console on "/admin": look up an account by its login
// name and extend it by a month, a quarter or a year. Nothing in the window
// leads here; the backend decides whether the signed-in account may do it.
//
// Object names: "adminPage", "adminBackButton", "adminAccountField",
// "adminLookUpButton", "adminCard", "adminAccountLine", "adminCreateLine",
// "adminDueLine", "adminTopUpMonth", "adminTopUpQuarter", "adminTopUpYear".
class AdminPage : public QWidget
{
    Q_OBJECT

public:
    explicit AdminPage(const AppServices &services, QWidget *parent = nullptr);
    ~AdminPage() override;

    _AdminPageState &state() { return *m_state; }

private:
    void redraw();

    std::unique_ptr<_AdminPageState> m_state;
    QLineEdit *m_field;
    QLabel *m_account;
    QLabel *m_createTime;
    QLabel *m_dueTime;
};
