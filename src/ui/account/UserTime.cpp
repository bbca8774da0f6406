/*
 * Draws the card with the user's remaining time and keeps it current from two separate inputs. The
 * figures come from _UserTimeState: getTime() is called at construction and on each refresh click,
 * and stateChanged leads to redraw(), which sets the texts. The connection flag comes in through
 * setConnected() and leads to recolour(), which sets the colours. Neither path touches what the
 * other sets, so they can run in any order. The recharge button opens the package page in a bottom
 * sheet.
 */
#include "account/UserTime.h"

#include "account/UserTimeState.h"
#include "account/VPNPackagePage.h"
#include "widgets/BottomSheet.h"
#include "widgets/Card.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *cardLabel(QWidget *parent, const QString &objectName, int pixelSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Starting from the label's own font keeps the application's font families; only size and
    // weight change.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    // QLabel draws plain text in the WindowText role. The palette is copied from the label first,
    // so its other roles stay as they were.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The three colour choices belong together: connected gives a white card with black text
// throughout, otherwise a dark card with white text and a yellow due sentence. Changing one alone
// can leave text unreadable on the card.
QColor UserTime::cardColor(bool isConnected)
{
    return isConnected ? QColor(Qt::white) : Colors::darkSurface();
}

QColor UserTime::textColor(bool isConnected)
{
    return isConnected ? QColor(Qt::black) : QColor(Qt::white);
}

QColor UserTime::dueColor(bool isConnected)
{
    return isConnected ? QColor(Qt::black) : Colors::yellow();
}

UserTime::UserTime(const AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_state(std::make_unique<_UserTimeState>(services.dialogs, services.navigator))
{
    setObjectName(QStringLiteral("userTime"));

    m_header = cardLabel(this, QStringLiteral("userTimeHeader"), 16, true);
    m_header->setText(QStringLiteral("我的时长"));
    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("userTimeRefresh"));
    m_refresh->setAccessibleName(QStringLiteral("刷新"));
    m_refresh->setToolTip(QStringLiteral("刷新"));
    m_refresh->setFlat(true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setIconSize({18, 18});
    m_refresh->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px; }")
                             + Colors::focusRule(QStringLiteral("QPushButton")));
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_state->getTime(); });

    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(4);
    headerRow->addWidget(m_header);
    headerRow->addWidget(m_refresh);
    // Takes up the spare width, so the refresh button stays right beside the header.
    headerRow->addStretch();

    // The card: what is left and when it ends on the left, "充值" on the right.
    m_card = new QFrame;
    m_card->setObjectName(QStringLiteral("userTimeCard"));
    // Without this the frame would not paint its Window colour, and the card colour that
    // recolour() puts in the palette would not show.
    m_card->setAutoFillBackground(true);
    m_title = cardLabel(m_card, QStringLiteral("userTimeTitle"), 15, true);
    m_title->setText(QStringLiteral("国际加速器"));
    m_due = cardLabel(m_card, QStringLiteral("userTimeDue"), 13, false);
    m_due->setWordWrap(true); // the backend's date and the reset days can run long
    m_bar = new QProgressBar(m_card);
    m_bar->setObjectName(QStringLiteral("userTimeBar"));
    m_bar->setRange(0, 100);
    m_bar->setValue(100); // always drawn full: it does not follow the figures
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: #555555; }"
                                        "QProgressBar::chunk { border-radius: 2px; background: %1; }")
                             .arg(Colors::yellow().name()));
    m_traffic = cardLabel(m_card, QStringLiteral("userTimeTraffic"), 13, false);
    m_recharge = new QPushButton(QStringLiteral("充值"), m_card);
    m_recharge->setObjectName(QStringLiteral("userTimeRecharge"));
    m_recharge->setCursor(Qt::PointingHandCursor);
    m_recharge->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                             " padding: 6px 14px; font-size: 13px; font-weight: bold; }")
                                  .arg(Colors::yellow().name(), Colors::gray().name())
                              + Colors::focusRule(QStringLiteral("QPushButton")));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_recharge, &QPushButton::clicked, this, [this] { openPackages(); });

    auto *figures = new QVBoxLayout;
    figures->setSpacing(6);
    figures->addWidget(m_title);
    figures->addWidget(m_due);
    figures->addWidget(m_bar);
    figures->addWidget(m_traffic);
    auto *cardRow = new QHBoxLayout(m_card);
    cardRow->setContentsMargins(16, 12, 16, 12);
    cardRow->setSpacing(16);
    // Stretch 1 against 0 gives the spare width to the figures, while the button keeps its own
    // width.
    cardRow->addLayout(figures, 1);
    cardRow->addWidget(m_recharge, 0, Qt::AlignVCenter);

    // The window has a fixed width that holds the card, so the card needs
    // no sideways scrolling; it grows downwards when the due sentence wraps.

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(8);
    column->addLayout(headerRow);
    // The card was made without a parent; adding it to this widget's layout makes the widget its
    // owner.
    column->addWidget(m_card);

    // Connected before getTime() is called below, so that even a change signalled during that call
    // reaches redraw().
    connect(m_state.get(), &_UserTimeState::stateChanged, this, &UserTime::redraw);
    redraw();
    // The first colours must be set here, because setConnected() returns early when it is given
    // the value the flag already has.
    recolour();
    m_state->getTime();
}

// Destroying m_state needs the complete _UserTimeState type, which is included here.
UserTime::~UserTime() = default;

void UserTime::setConnected(bool isConnected)
{
    // A repeated report of the same state costs nothing: no palette is set and no icon is made
    // again.
    if (m_isConnected == isConnected)
        return;
    m_isConnected = isConnected;
    recolour();
}

void UserTime::redraw()
{
    m_due->setText(m_state->dueSentence());
    m_traffic->setText(m_state->trafficSentence());
}

void UserTime::recolour()
{
    const bool connected = m_isConnected;
    // The header lies outside the card, so it has its own pair of colours instead of
    // textColor()'s.
    const QColor headerColor = connected ? Colors::gray() : QColor(Qt::white);
    setTextColor(m_header, headerColor);
    // The tint is fixed when the icon is made, so a new colour needs a new icon; its size matches
    // the button's icon size.
    m_refresh->setIcon(Icons::tintedIcon(Icons::kRefresh, headerColor, {18, 18}));

    QPalette palette = m_card->palette();
    palette.setColor(QPalette::Window, cardColor(connected));
    m_card->setPalette(palette);
    Card::setRaised(m_card, connected);
    setTextColor(m_title, textColor(connected));
    setTextColor(m_traffic, textColor(connected));
    setTextColor(m_due, dueColor(connected));
}

QCoro::Task<> UserTime::openPackages()
{
    // No member is used after this wait. Code added below it would have to allow for the widget
    // having been destroyed meanwhile.
    co_await BottomSheet::present(this, new VPNPackagePage(m_services));
}
