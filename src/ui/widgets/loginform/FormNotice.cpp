/*
 * Shows a coloured bar along the bottom edge of its host and hides it when a single-shot timer
 * runs out. showNotice() sets the style and texts first, then measures and places the bar, since
 * the height depends on the text. An event filter on the host places it again on each resize.
 */
#include "widgets/loginform/FormNotice.h"

#include <QEvent>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

FormNotice::FormNotice(QWidget *host)
    : QFrame(host)
    , m_title(new QLabel(this))
    , m_message(new QLabel(this))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("formNotice"));
    m_title->setObjectName(QStringLiteral("formNoticeTitle"));
    m_message->setObjectName(QStringLiteral("formNoticeMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);

    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 12);
    layout->setSpacing(4);
    layout->addWidget(m_title);
    layout->addWidget(m_message);

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);

    host->installEventFilter(this);
    hide();
}

void FormNotice::showNotice(Kind kind, const QString &title, const QString &message)
{
    m_kind = kind;
    setProperty("kind", kind == Kind::Error ? QStringLiteral("error") : QStringLiteral("success"));
    // A style sheet rule that matches on a property is not applied again when the property
    // changes. Polishing anew makes the bar take the colour of its new kind.
    style()->unpolish(this);
    style()->polish(this);
    m_title->setText(title);
    m_message->setText(message);
    followHost();
    show();
    raise();
    // Restarting drops the time left from an earlier notice, so each one gets the full four
    // seconds.
    m_timer->start(kDuration);
}

QString FormNotice::title() const
{
    return m_title->text();
}

QString FormNotice::message() const
{
    return m_message->text();
}

bool FormNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followHost();
    return QFrame::eventFilter(watched, event);
}

void FormNotice::followHost()
{
    const QWidget *host = parentWidget();
    const int width = host->width();
    // The height for this width allows for wrapped text; the size hint serves when the layout
    // gives none. It is capped at the host's height. With a host 600 high and a bar of 52, the bar
    // starts at y 548.
    const int height = qMin(heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height(),
                            host->height());
    setGeometry(0, host->height() - height, width, height);
}
