#pragma once

#include <QPushButton>

class QVariantAnimation;

// The submit button of a login form card. While busy it shows a turning arc
// in place of its text and takes no clicks.
class SubmitButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy WRITE setBusy)

public:
    explicit SubmitButton(const QString &text, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_busy = false;
    qreal m_angle = 0;
    QVariantAnimation *m_spin;
};
