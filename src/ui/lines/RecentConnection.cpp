/*
 * Shows a header and a sideways strip of line cards, both drawn from the state object the panel
 * owns. When that state signals a change, the header is restyled and the cards are replaced by
 * ones built from its current lines. A change of connection state takes a shorter path that
 * recolours the cards already in the strip. Both paths meet in one restyling step, which reads
 * what it needs from a card's properties and finds its labels by object name, so a card has to be
 * complete before it gets there.
 */
#include "lines/RecentConnection.h"

#include "widgets/Card.h"
#include "widgets/Colors.h"
#include "widgets/DragScroll.h"
#include "widgets/Icons.h"
#include "widgets/WidgetList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QColor kLightGray = Colors::fromArgb(0xFFBDBDBD);
const QColor kAmber = Colors::fromArgb(0xFFFBC02D);
const QColor kGreen = Colors::fromArgb(0xFF2E7D32);
const QSize kFlagSize(30, 20);
// A card grows with its line's name up to this width; a longer name is cut
// with "…" (the whole of it in the tooltip and the accessible name).
constexpr int kMinCardWidth = 150;
constexpr int kMaxCardWidth = 230;

} // namespace

// The braces fill the fields by position: background, raised, title, count, countBold, checkIcon.
// A connected, marked card is thus white and raised, with a black title, a bold green count and
// the check mark. Moving a field in the struct means moving its value in all four rows.
LineCardLook LineCardLook::of(bool isConnected, bool marked)
{
    if (isConnected) {
        if (marked)
            return {Qt::white, true, Qt::black, kGreen, true, true};
        // The top byte is the opacity: 0x15 is 21 of 255, so this is a faint black tint over what
        // lies behind the card.
        return {Colors::fromArgb(0x15000000), false, Colors::gray(), Qt::black, false, false};
    }
    if (marked)
        return {Colors::fromArgb(0xFF9E9E9E), false, Qt::white, kAmber, false, false};
    return {Colors::darkSurface(), false, Qt::white, kAmber, false, false};
}

namespace {

// The looks in the order of the strip's sheet.
int lookIndex(bool isConnected, bool marked)
{
    // Unconnected looks get 0 and 1, connected ones 2 and 3; connected and marked is 2 + 1 = 3.
    // The number has to agree with the loops in cardSheet(), or a card takes the background of
    // another look.
    return (isConnected ? 2 : 0) + (marked ? 1 : 0);
}

QString cardSheet()
{
    QList<QColor> backgrounds;
    // The outer loop is the connection and the inner one the mark, false first in both, so the
    // four backgrounds land at the positions that lookIndex() computes.
    for (const bool connected : {false, true}) {
        for (const bool marked : {false, true})
            backgrounds << LineCardLook::of(connected, marked).background;
    }
    // The name given here is the object name that makeCard() sets on each card.
    return Card::sheetFor(QStringLiteral("lineCard"), backgrounds);
}

} // namespace

RecentConnection::RecentConnection(IToast &toast, QWidget *parent)
    : QWidget(parent)
    , m_state(toast)
{
    setObjectName(QStringLiteral("recentConnection"));

    m_title = new QLabel(QStringLiteral("优质线路"));
    m_hint = new QLabel(QStringLiteral("【连接数少速度可能更快】"));
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("recentConnectionRefresh"));
    m_refresh->setAccessibleName(QStringLiteral("刷新优质线路"));
    m_refresh->setToolTip(QStringLiteral("刷新优质线路"));
    m_refresh->setAutoRaise(true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setIconSize({16, 16});
    m_refresh->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 6px; }")
                             + Colors::focusRule(QStringLiteral("QToolButton")));
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_state.getServerList(); });

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 0);
    header->setSpacing(4);
    header->addWidget(m_title);
    header->addWidget(m_refresh);
    header->addWidget(m_hint);
    header->addStretch();

    auto *scroll = new QScrollArea;
    // The cards take the focus, one by one; the strip itself is no stop
    // (empty, before the lines arrive, it would be a nameless one).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The strip follows the size of the viewport and scrolls sideways once the minimum widths of
    // its cards add up to more than that.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useThinScrollBars(scroll);
    scroll->setFixedHeight(104);
    scroll->viewport()->setAutoFillBackground(false);
    enableDragScrolling(scroll);
    m_strip = new QWidget;
    m_strip->setAutoFillBackground(false);
    // One sheet for every card and state: a change of state picks another
    // look instead of parsing a sheet for each card.
    m_strip->setStyleSheet(cardSheet());
    m_cards = new QHBoxLayout(m_strip);
    m_cards->setContentsMargins(16, 4, 16, 8);
    m_cards->setSpacing(10);
    m_cards->addStretch();
    scroll->setWidget(m_strip);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(header);
    column->addWidget(scroll);

    // Connected before initState() runs, so that a change it signals at once is drawn. The
    // redraw() in between gives the header its colours without waiting for a signal.
    connect(&m_state, &_RecentConnection::stateChanged, this, &RecentConnection::redraw);
    redraw();
    m_state.initState();
}

void RecentConnection::setConnected(bool isConnected)
{
    // Repeated calls with the same value cost nothing. On a real change the state is set first,
    // because headerColor() and restyleCard() read the connection back from it.
    if (m_state.isConnected() == isConnected)
        return;
    m_state.setConnected(isConnected);
    // The same lines in the other state's colours: restyled, not made anew.
    restyleHeader();
    for (QPushButton *card : cards())
        restyleCard(card);
}

QList<QPushButton *> RecentConnection::cards() const
{
    // The strip's children are the only record of the cards, so there is no separate list to keep
    // in step. Cards must therefore be direct children of the strip and carry this name.
    return m_strip->findChildren<QPushButton *>(QStringLiteral("lineCard"), Qt::FindDirectChildrenOnly);
}

QColor RecentConnection::headerColor() const
{
    return m_state.isConnected() ? Colors::gray() : kLightGray;
}

void RecentConnection::restyleHeader()
{
    // Each arg() replaces the lowest marker left, so the order of the calls is colour, size,
    // weight.
    const QString headerStyle = QStringLiteral("color: %1; font-size: %2px; font-weight: %3;");
    m_title->setStyleSheet(headerStyle.arg(Colors::css(headerColor())).arg(16).arg(700));
    m_hint->setStyleSheet(headerStyle.arg(Colors::css(headerColor())).arg(12).arg(400));
    // The icon is a picture that a style sheet's colour does not reach, so it is tinted anew.
    m_refresh->setIcon(Icons::tintedIcon(Icons::kRefresh, headerColor(), {16, 16}));
}

// Needs a finished card: the "marked" property, a layout and the three labels with their object
// names. The labels are used as found, so renaming one in makeCard() means renaming it here too.
void RecentConnection::restyleCard(QPushButton *card)
{
    // The mark is the one the card was made with, not a fresh question to the state. A new choice
    // of line therefore shows through redraw(), not by restyling.
    const bool marked = card->property("marked").toBool();
    const LineCardLook look = LineCardLook::of(m_state.isConnected(), marked);
    Card::setLook(card, lookIndex(m_state.isConnected(), marked), look.raised);
    Card::restyleText(card->findChild<QLabel *>(QStringLiteral("lineCardTitle")), look.title, true);
    Card::restyleText(card->findChild<QLabel *>(QStringLiteral("lineCardCount")), look.count, look.countBold);
    auto *check = card->findChild<QLabel *>(QStringLiteral("lineCardCheck"));
    if (look.checkIcon)
        check->setPixmap(Icons::tinted(Icons::kCheckCircle, look.count, {14, 14}));
    check->setVisible(look.checkIcon);
    // A button takes no minimum size from its layout by itself.
    QSize size = card->layout()->sizeHint();
    size.setWidth(std::clamp(size.width(), kMinCardWidth, kMaxCardWidth));
    card->setMinimumSize(size);
    card->setMaximumWidth(kMaxCardWidth);
}

void RecentConnection::redraw()
{
    restyleHeader();
    WidgetList::replace(m_cards, cards(), m_state.lines(),
                        [this](const LineRecord &line, qsizetype index) { return makeCard(line, index); });
}

QPushButton *RecentConnection::makeCard(const LineRecord &line, qsizetype index)
{
    const bool marked = m_state.isMarked(line);
    const LineCardLook look = LineCardLook::of(m_state.isConnected(), marked);

    // Made with the strip as its parent, which is where cards() looks and whose style sheet it
    // uses.
    auto *card = new QPushButton(m_strip);
    card->setObjectName(QStringLiteral("lineCard"));
    card->setFlat(true);
    card->setCursor(Qt::PointingHandCursor);
    card->setAutoFillBackground(false);
    card->setProperty("lineId", line.idText());
    // Kept on the card because restyleCard() reads it back, also long after this call.
    card->setProperty("marked", marked);
    // The handler remembers a position, not a line. It is right as long as the card was built from
    // the list the state still holds, so a changed list needs new cards.
    connect(card, &QPushButton::clicked, this, [this, index] { m_state.chooseLine(index); });

    const QString title = line.label();
    // For 12 users this gives " [ 12人正在连接 ]". The leading space also parts the count from the
    // title in the accessible name.
    const QString count = QStringLiteral(" [ ") + QString::number(line.userCount) + QStringLiteral("人正在连接 ]");
    auto *flagRow = new QHBoxLayout;
    flagRow->setSpacing(6);
    flagRow->addWidget(Card::image(Icons::flag(line.flagAsset(), kFlagSize)));
    // This label gets no object name and restyleCard() does not touch it, so it stays red in every
    // look.
    if (line.faulty)
        flagRow->addWidget(Card::text(QStringLiteral("异常"), Qt::red, 13, true));
    flagRow->addStretch();
    auto *countRow = new QHBoxLayout;
    countRow->setSpacing(2);
    // The check mark is there in every state, shown only where the look has it.
    QLabel *check = Card::image({});
    check->setObjectName(QStringLiteral("lineCardCheck"));
    countRow->addWidget(check);
    QLabel *countText = Card::text(count, look.count, 12, look.countBold);
    countText->setObjectName(QStringLiteral("lineCardCount"));
    countRow->addWidget(countText);
    countRow->addStretch();

    auto *content = new QVBoxLayout(card);
    content->setContentsMargins(12, 8, 12, 8);
    content->setSpacing(4);
    content->addLayout(flagRow);
    QLabel *titleText = Card::text(title, look.title, 14, true);
    titleText->setObjectName(QStringLiteral("lineCardTitle"));
    content->addWidget(titleText);
    content->addLayout(countRow);
    // Comes after the layout is filled, because it searches the card for its labels and measures
    // the layout to set the card's size.
    restyleCard(card);

    card->setAccessibleName(title + count + (line.faulty ? QStringLiteral(" 异常") : QString()));
    card->setAccessibleDescription(marked ? QStringLiteral("已选择") : QString());
    card->setToolTip(title);
    return card;
}
