#pragma once

#include <QStringList>
#include <QWidget>

class QPropertyAnimation;

// A sheet that slides up from the bottom edge of the host window with a
// title, one button per entry and a cancel button. The rest of the window is
// dimmed; a press there, or Escape, cancels. Deletes itself when answered.
class ActionSheet final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSlideMs = 220;

    ActionSheet(QWidget *host, const QString &title, const QStringList &entries, const QString &cancel);

    void open();

Q_SIGNALS:
    // The chosen entry's index, or -1 when cancelled.
    void answered(int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void answer(int index);

    QWidget *m_panel;
    QPropertyAnimation *m_slide;
    bool m_answered = false;
};
