#pragma once

#include <QAbstractButton>

class MyHomePageState;

// The round power button: switches acceleration on or off through the
// controller and draws itself from the controller's connection state.
class PowerButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PowerButton(MyHomePageState &controller, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QColor ringColor() const;
    QColor discColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MyHomePageState &m_controller;
};
