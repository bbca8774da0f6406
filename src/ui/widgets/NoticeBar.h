#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

// A notice in warning colours: a warning icon, a text that scrolls sideways
// as a marquee, and an arrow. It is information only: pressing it does
// nothing. The text moves only while the bar is shown.
class NoticeBar : public QWidget
{
    Q_OBJECT

public:
    explicit NoticeBar(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QString m_text;
    QPixmap m_icon;
    QPixmap m_arrow;
    QTimer m_step;
    qreal m_offset = 0;
};
