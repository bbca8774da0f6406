#pragma once

#include "platform/IToast.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QAccessibleEvent;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;

// The one toast and loading overlay, laid over the whole host widget (the
// main window's content) above every screen. Loading blocks input to the
// screen beneath until dismissed; after a few seconds it offers "取消" (and
// Escape), which takes it away and asks for what it waits on to be
// abandoned (cancelRequested). A toast lets input through and fades out
// after a short while. Showing one replaces the other.
//
// Object names: "toastOverlay", "toastLoading", "toastLoadingText",
// "toastLoadingCancel", "toastPanel", "toastIcon", "toastMessage".
class ToastOverlay final : public QWidget, public IToast
{
    Q_OBJECT

public:
    enum class Kind { None, Loading, Info, Success, Error };

    static constexpr std::chrono::milliseconds kToastDuration{2000};
    static constexpr std::chrono::milliseconds kFadeDuration{300};
    // How long the loading overlay waits before it offers a way out.
    static constexpr std::chrono::milliseconds kCancelOfferDelay{3000};

    // Where the overlay's alerts go: QAccessible::updateAccessibility, which
    // hands them to the platform's screen-reader bridge. A platform without
    // one (offscreen) drops them, so tests put a recorder here; null puts
    // the default back.
    using AccessibilityUpdate = void (*)(QAccessibleEvent *event);
    static void setAccessibilityUpdateForTesting(AccessibilityUpdate update);

    explicit ToastOverlay(QWidget *host);

    void showLoading(const QString &text) override;
    void dismiss() override;
    void dismissLoading() override;
    void showInfo(const QString &text) override;
    void showSuccess(const QString &text) override;
    void showError(const QString &text) override;

    Kind kind() const { return m_kind; }
    QString text() const;

    // Tests: a shorter wait before "取消" is offered.
    void setCancelOfferDelay(std::chrono::milliseconds delay) { m_cancelOfferDelay = delay; }

Q_SIGNALS:
    // The user gave up waiting: "取消" or Escape on the loading overlay.
    void cancelRequested();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showToast(Kind kind, const QString &text);
    void followHost();
    void hideAll();
    void placeLoadingPanel();
    void offerCancel();
    void cancel();
    bool cancelOffered() const;

    Kind m_kind = Kind::None;
    QWidget *m_loadingPanel;
    QLabel *m_loadingText;
    QPushButton *m_cancel;
    QTimer *m_cancelOffer;
    std::chrono::milliseconds m_cancelOfferDelay = kCancelOfferDelay;
    QPointer<QWidget> m_returnFocus; // where the keyboard was before "取消" took it
    QWidget *m_toastPanel;
    QLabel *m_toastIcon;
    QLabel *m_toastText;
    QGraphicsOpacityEffect *m_toastOpacity;
    QPropertyAnimation *m_fade;
    QTimer *m_toastTimer;
};
