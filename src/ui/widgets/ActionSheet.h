#pragma once

#include "widgets/ModalOverlay.h"

#include <QStringList>

class QPropertyAnimation;

// A sheet that slides up from the bottom edge of the host window with a
// title, one button per entry and a cancel button. The rest of the window is
// dimmed; a press there, or Escape, cancels. Deletes itself when answered.
class ActionSheet final : public ModalOverlay
{
    Q_OBJECT

public:
    static constexpr int kSlideMs = 220;

    ActionSheet(QWidget *host, const QString &title, const QStringList &entries, const QString &cancel);

    // The chosen entry's index, or nullopt when cancelled.
    QCoro::Task<std::optional<int>> ask();

protected:
    void placePanel() override;
    void opened() override;

private:
    QPropertyAnimation *m_slide;
};
