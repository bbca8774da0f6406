/*
 * Shows either a loading panel or a toast panel over the host, with m_kind saying which one
 * counts. Showing a panel sets m_kind, sizes and centres the panel, raises the overlay and
 * announces the text to screen readers. Loading then starts the timer that offers the cancel
 * button, while a toast starts the timer that leads to the fade. Both end in hideAll(), which
 * stops the timers and gives the keyboard back. An event filter on the host keeps the overlay at
 * the host's size and on top.
 */
#include "widgets/ToastOverlay.h"

#include "widgets/Colors.h"
#include "widgets/LoadingSpinner.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shared by every overlay in the process, so replacing it affects them all.
ToastOverlay::AccessibilityUpdate s_accessibilityUpdate = &QAccessible::updateAccessibility;

// Screen readers read out a panel that raises an alert: the panel is named
// after what it says.
void announce(QWidget *panel, const QString &name)
{
    // The name must be set before the alert goes out, since a reader looks it up when the alert
    // arrives.
    panel->setAccessibleName(name);
    QAccessibleEvent alert(panel, QAccessible::Alert);
    s_accessibilityUpdate(&alert);
}

const char *panelStyle()
{
    return "background-color: rgba(0, 0, 0, 200); border-radius: 10px;";
}

} // namespace

void ToastOverlay::setAccessibilityUpdateForTesting(AccessibilityUpdate update)
{
    s_accessibilityUpdate = update ? update : &QAccessible::updateAccessibility;
}

ToastOverlay::ToastOverlay(QWidget *host)
    : QWidget(host)
    , m_loadingPanel(new QWidget(this))
    , m_loadingText(new QLabel(m_loadingPanel))
    , m_cancel(new QPushButton(QStringLiteral("取消"), m_loadingPanel))
    , m_cancelOffer(new QTimer(this))
    , m_toastPanel(new QWidget(this))
    , m_toastIcon(new QLabel(m_toastPanel))
    , m_toastText(new QLabel(m_toastPanel))
    , m_toastOpacity(new QGraphicsOpacityEffect(m_toastPanel))
    , m_fade(new QPropertyAnimation(m_toastOpacity, "opacity", this))
    , m_toastTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("toastOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);

    m_loadingPanel->setObjectName(QStringLiteral("toastLoading"));
    m_loadingPanel->setAttribute(Qt::WA_StyledBackground);
    // This sheet has no selector, so it also reaches the panel's children. They set a transparent
    // background of their own, or each would paint another dark box.
    m_loadingPanel->setStyleSheet(QString::fromLatin1(panelStyle()));
    auto *loadingLayout = new QVBoxLayout(m_loadingPanel);
    loadingLayout->setContentsMargins(24, 20, 24, 16);
    loadingLayout->setSpacing(12);
    auto *spinner = new LoadingSpinner(Qt::white, 40, m_loadingPanel);
    spinner->setStyleSheet(QStringLiteral("background: transparent;"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingText->setObjectName(QStringLiteral("toastLoadingText"));
    m_loadingText->setStyleSheet(QStringLiteral("background: transparent; color: white; font-size: 14px;"));
    m_loadingText->setAlignment(Qt::AlignCenter);
    m_loadingText->setWordWrap(true);
    loadingLayout->addWidget(m_loadingText);
    m_cancel->setObjectName(QStringLiteral("toastLoadingCancel"));
    m_cancel->setAccessibleName(QStringLiteral("取消"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFocusPolicy(Qt::StrongFocus);
    m_cancel->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: white; font-size: 14px; padding: 4px 18px;"
        " border: 1px solid rgba(255, 255, 255, 140); border-radius: 6px; }")
        + Colors::focusRule(QStringLiteral("QPushButton")));
    // Hidden until offerCancel() runs, so a short wait never shows a button.
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, &ToastOverlay::cancel);
    loadingLayout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    m_cancelOffer->setSingleShot(true);
    connect(m_cancelOffer, &QTimer::timeout, this, &ToastOverlay::offerCancel);

    m_toastPanel->setObjectName(QStringLiteral("toastPanel"));
    m_toastPanel->setAttribute(Qt::WA_StyledBackground);
    m_toastPanel->setStyleSheet(QString::fromLatin1(panelStyle()));
    m_toastPanel->setGraphicsEffect(m_toastOpacity);
    auto *toastLayout = new QHBoxLayout(m_toastPanel);
    toastLayout->setContentsMargins(18, 12, 18, 12);
    toastLayout->setSpacing(8);
    m_toastIcon->setObjectName(QStringLiteral("toastIcon"));
    m_toastIcon->setStyleSheet(QStringLiteral("background: transparent; font-size: 16px; font-weight: bold;"));
    toastLayout->addWidget(m_toastIcon);
    m_toastText->setObjectName(QStringLiteral("toastMessage"));
    m_toastText->setStyleSheet(QStringLiteral("background: transparent; color: white; font-size: 14px;"));
    m_toastText->setWordWrap(true);
    toastLayout->addWidget(m_toastText, 1);

    m_fade->setDuration(static_cast<int>(kFadeDuration.count()));
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    // A fade that is stopped midway does not emit finished, so only a completed one hides the
    // toast. The check on m_kind keeps a loading overlay or an already hidden one untouched.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (m_kind == Kind::Info || m_kind == Kind::Success || m_kind == Kind::Error)
            hideAll();
    });
    m_toastTimer->setSingleShot(true);
    // A toast is fully opaque for 2000 ms and fades for 300 ms, so it is gone after about 2.3
    // seconds.
    connect(m_toastTimer, &QTimer::timeout, m_fade, [this] { m_fade->start(); });

    host->installEventFilter(this);
    followHost();
    // Starts hidden with kind None.
    hideAll();
}

QString ToastOverlay::text() const
{
    // Reads the label that belongs to the current kind. The other label may still hold an older
    // message, and None gives an empty string.
    switch (m_kind) {
    case Kind::Loading:
        return m_loadingText->text();
    case Kind::Info:
    case Kind::Success:
    case Kind::Error:
        return m_toastText->text();
    case Kind::None:
        break;
    }
    return {};
}

void ToastOverlay::showLoading(const QString &text)
{
    // Stops what is left of a toast first: its timer or fade would otherwise run on behind the
    // loading panel.
    m_toastTimer->stop();
    m_fade->stop();
    m_toastPanel->hide();
    m_kind = Kind::Loading;
    m_loadingText->setText(text);
    // An empty text hides the label, leaving the spinner without a blank line under it.
    m_loadingText->setVisible(!text.isEmpty());
    // A loading overlay shown anew waits its own time before offering a way out.
    m_cancel->hide();
    m_cancelOffer->start(m_cancelOfferDelay);
    // Placed after the label and button have their visibility, because the size of the panel
    // depends on which of them are shown.
    placeLoadingPanel();
    m_loadingPanel->show();
    // Makes the overlay take mouse events again after a toast let them through; this is what
    // blocks the screen beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    show();
    raise();
    // With no text the panel would have no name to read out, so a general one stands in.
    announce(m_loadingPanel, text.isEmpty() ? QStringLiteral("加载中") : text);
}

void ToastOverlay::dismiss()
{
    hideAll();
}

void ToastOverlay::dismissLoading()
{
    // Leaves a toast alone: if showError() has already replaced the loading panel, a late
    // dismissLoading() does not wipe the error away.
    if (m_kind == Kind::Loading)
        hideAll();
}

void ToastOverlay::placeLoadingPanel()
{
    // Lifts the fixed width of an earlier call, so that the panel is measured from its present
    // content.
    m_loadingPanel->setMinimumWidth(0);
    m_loadingPanel->setMaximumWidth(QWIDGETSIZE_MAX);
    m_loadingPanel->adjustSize();
    // Between 120 pixels and three quarters of the overlay. In an 800-pixel overlay the cap is
    // 600: a hint of 90 becomes 120, 300 stays, and 700 becomes 600.
    m_loadingPanel->setFixedWidth(std::clamp(m_loadingPanel->sizeHint().width(), 120, width() * 3 / 4));
    // Measured a second time because a narrower width can wrap the text onto more lines and make
    // the panel taller.
    m_loadingPanel->adjustSize();
    m_loadingPanel->move((width() - m_loadingPanel->width()) / 2, (height() - m_loadingPanel->height()) / 2);
}

void ToastOverlay::offerCancel()
{
    // The timer can fire after a toast has replaced the loading panel, and then there is nothing
    // to cancel.
    if (m_kind != Kind::Loading)
        return;
    m_cancel->show();
    // The button has just made the panel taller, so it is sized and centred again.
    placeLoadingPanel();
    // The keyboard comes to "取消", so Space, Enter and Escape reach it.
    QWidget *focused = QApplication::focusWidget();
    // Remembers the focused widget only when it lies outside the overlay; otherwise hideAll()
    // would try to return the keyboard to something it has just hidden.
    if (!isAncestorOf(focused))
        m_returnFocus = focused;
    m_cancel->setFocus(Qt::OtherFocusReason);
}

bool ToastOverlay::cancelOffered() const
{
    return m_kind == Kind::Loading && m_cancel->isVisible();
}

void ToastOverlay::cancel()
{
    // The button and the Escape key both come here. After hideAll() the offer no longer stands, so
    // a second call does nothing.
    if (!cancelOffered())
        return;
    // Hidden before the signal, so a toast shown by a receiver is not taken away again.
    hideAll();
    Q_EMIT cancelRequested();
}

void ToastOverlay::showInfo(const QString &text)
{
    showToast(Kind::Info, text);
}

void ToastOverlay::showSuccess(const QString &text)
{
    showToast(Kind::Success, text);
}

void ToastOverlay::showError(const QString &text)
{
    showToast(Kind::Error, text);
}

void ToastOverlay::showToast(Kind kind, const QString &text)
{
    // Only the panel is hidden here; the overlay itself stays up and changes from loading to
    // toast.
    m_loadingPanel->hide();
    m_kind = kind;
    // The icon is read by what it means, not by its glyph.
    static const QHash<Kind, QString> kMeaning{{Kind::Success, QStringLiteral("成功")},
                                               {Kind::Error, QStringLiteral("错误")},
                                               {Kind::Info, QStringLiteral("提示")}};
    m_toastIcon->setAccessibleName(kMeaning.value(kind));
    switch (kind) {
    case Kind::Success:
        m_toastIcon->setText(QStringLiteral("✓"));
        m_toastIcon->setStyleSheet(QStringLiteral("background: transparent; color: #4cd964; font-size: 16px; font-weight: bold;"));
        break;
    case Kind::Error:
        m_toastIcon->setText(QStringLiteral("✕"));
        m_toastIcon->setStyleSheet(QStringLiteral("background: transparent; color: #ff5a5a; font-size: 16px; font-weight: bold;"));
        break;
    // Info ends up here: the named toast methods pass only Info, Success or Error.
    default:
        m_toastIcon->setText(QStringLiteral("i"));
        m_toastIcon->setStyleSheet(QStringLiteral("background: transparent; color: #fbd033; font-size: 16px; font-weight: bold;"));
        break;
    }
    m_toastText->setText(text);
    // Caps the text at three quarters of the overlay, 600 pixels of 800, and longer messages wrap.
    // The cap must be set before adjustSize() measures the panel.
    m_toastText->setMaximumWidth(width() * 3 / 4);
    m_toastPanel->adjustSize();
    m_toastPanel->move((width() - m_toastPanel->width()) / 2, (height() - m_toastPanel->height()) / 2);
    // A previous toast may be fading. The animation has to stop before the opacity is restored, or
    // its next step would overwrite the 1.0.
    m_fade->stop();
    m_toastOpacity->setOpacity(1.0);
    m_toastPanel->show();
    // Clicks pass through the whole overlay, including the toast panel, to the screen beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    show();
    raise();
    // Gives for example "错误：" followed by the message. Both values go in with one arg() call, so a
    // "%1" inside the message is left as it is.
    announce(m_toastPanel, QStringLiteral("%1：%2").arg(kMeaning.value(kind), text));
    // Restarts a running timer, so a toast that replaces another gets its full two seconds.
    m_toastTimer->start(kToastDuration);
}

void ToastOverlay::hideAll()
{
    // With all three stopped, nothing from the old display can act on the next one.
    m_toastTimer->stop();
    m_fade->stop();
    m_cancelOffer->stop();
    // Asked before anything is hidden, because hiding a focused widget moves the focus away and
    // the answer would be lost.
    const bool hadKeyboard = isAncestorOf(QApplication::focusWidget());
    m_kind = Kind::None;
    m_cancel->hide();
    m_loadingPanel->hide();
    m_toastPanel->hide();
    hide();
    // The focus goes back only if the overlay held it, so a widget the user has moved to since
    // keeps it. The QPointer is null when the remembered widget was deleted in the meantime.
    if (hadKeyboard && m_returnFocus && m_returnFocus->isVisible())
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    m_returnFocus = nullptr;
}

void ToastOverlay::followHost()
{
    setGeometry(parentWidget()->rect());
}

bool ToastOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        // A child's geometry is relative to its parent, so only a resize of the host matters, not
        // a move. The event is passed on, and the host still handles it.
        if (event->type() == QEvent::Resize)
            followHost();
        else if (event->type() == QEvent::ChildAdded && isVisible())
            raise(); // stay above screens added later
    }
    return QWidget::eventFilter(watched, event);
}

bool ToastOverlay::event(QEvent *event)
{
    // Escape belongs to "取消" while it is offered, not to the window's back shortcut.
    if (event->type() == QEvent::ShortcutOverride && cancelOffered()
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver Escape as an ordinary key press, which
        // keyPressEvent() then turns into a cancel.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ToastOverlay::keyPressEvent(QKeyEvent *event)
{
    // The focused cancel button does not use Escape, so the key travels up to the overlay. Before
    // the offer, Escape gets the default handling.
    if (event->key() == Qt::Key_Escape && cancelOffered())
        cancel();
    else
        QWidget::keyPressEvent(event);
}

void ToastOverlay::paintEvent(QPaintEvent *)
{
    if (m_kind != Kind::Loading)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 40)); // a light veil while input is blocked
}
