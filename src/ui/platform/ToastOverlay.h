#pragma once

#include "platform/IToast.h"

#include <QWidget>

#include <chrono>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QTimer;

// The one toast and loading overlay, laid over the whole host widget (the
// main window's content) above every screen. Loading blocks input to the
// screen beneath until dismissed; a toast lets input through and fades out
// after a short while. Showing one replaces the other.
class ToastOverlay final : public QWidget, public IToast
{
    Q_OBJECT

public:
    enum class Kind { None, Loading, Info, Success, Error };

    static constexpr std::chrono::milliseconds kToastDuration{2000};
    static constexpr std::chrono::milliseconds kFadeDuration{300};

    explicit ToastOverlay(QWidget *host);

    void showLoading(const QString &text) override;
    void dismiss() override;
    void showInfo(const QString &text) override;
    void showSuccess(const QString &text) override;
    void showError(const QString &text) override;

    Kind kind() const { return m_kind; }
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showToast(Kind kind, const QString &text);
    void followHost();
    void hideAll();

    Kind m_kind = Kind::None;
    QWidget *m_loadingPanel;
    QLabel *m_loadingText;
    QWidget *m_toastPanel;
    QLabel *m_toastIcon;
    QLabel *m_toastText;
    QGraphicsOpacityEffect *m_toastOpacity;
    QPropertyAnimation *m_fade;
    QTimer *m_toastTimer;
};
