#pragma once

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

// Plays a screen change over the host: the leaving screen's picture stays
// while the arriving screen's picture grows from the centre with an ease-out
// curve. The real screen lies underneath; the widget deletes itself at the end.
class ScaleInTransition final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDurationMs = 350;

    ScaleInTransition(QWidget *host, QPixmap leaving, QPixmap arriving);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_leaving;
    QPixmap m_arriving;
    qreal m_scale = 0;
    QVariantAnimation *m_animation;
};
