#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// The loading animation: a ring of dots whose brightness runs round, drawn
// with QPainter. It only animates while visible.
class LoadingSpinner : public QWidget
{
    Q_OBJECT

public:
    explicit LoadingSpinner(QColor color, int diameter = 48, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    int m_diameter;
    qreal m_phase = 0;
    QVariantAnimation *m_animation;
};
