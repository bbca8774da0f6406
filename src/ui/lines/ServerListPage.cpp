/*
 * Shows the list of lines as a scrolling page under a fixed title bar. Creating the page asks its
 * state for the lines, as does the refresh button; when the state signals a change, the rows are
 * replaced by ones built from its current list. A row's button hands its position in that list
 * back to the state, which handles the choice. The rows live in a container of their own, so
 * replacing them leaves the notice above them alone.
 */
#include "lines/ServerListPage.h"

#include "platform/INavigator.h"
#include "widgets/Card.h"
#include "widgets/Colors.h"
#include "widgets/DragScroll.h"
#include "widgets/Icons.h"
#include "widgets/NoticeBar.h"
#include "widgets/WidgetList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kNotice = QStringLiteral(
    "线路延迟情况仅提供参考，与实际使用体验无关，不同地区和不同宽带在使用也会有不同的效果！");
const QColor kGreen = Colors::fromArgb(0xFF43A047);
const QColor kRowText(0x21, 0x21, 0x21);

// The button is made without a parent; it gets one when titleBar() puts it into the bar's layout.
QToolButton *barButton(const QString &objectName, const QString &icon, const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(Icons::tintedIcon(icon, Qt::white, {22, 22}));
    button->setIconSize({22, 22});
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(name);
    button->setToolTip(name);
    // A frame that shows only with the keyboard focus: an auto-raised tool
    // button draws none of its own.
    button->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 6px; padding: 2px; }")
                          + Colors::focusRule(QStringLiteral("QToolButton")));
    return button;
}

QWidget *titleBar(QToolButton *back, QToolButton *refresh)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("serverListTitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background to the bar itself. A bare rule would be passed on to
    // the label and the buttons in it.
    bar->setStyleSheet(QStringLiteral("#serverListTitleBar { background: %1; }").arg(Colors::css(Colors::gray())));
    auto *title = new QLabel(QStringLiteral("节点列表"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 17px; font-weight: 700;"));
    title->setAlignment(Qt::AlignCenter);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 8);
    row->addWidget(back);
    // The title takes all the spare width between two buttons built alike, so its centred text
    // sits in the middle of the bar.
    row->addWidget(title, 1);
    row->addWidget(refresh);
    return bar;
}

} // namespace

ServerListPage::ServerListPage(const AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_state(services)
{
    setObjectName(QStringLiteral("serverListScreen"));
    // A subclass of QWidget does not paint the background of its style sheet without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#serverListScreen { background: #F5F5F5; }"));

    auto *back = barButton(QStringLiteral("serverListBack"), Icons::kArrowBack, QStringLiteral("返回"));
    // The handler below refers to the navigator object itself and not to the services parameter,
    // so it stays valid after the constructor returns. The navigator has to outlive the page.
    INavigator &navigator = services.navigator;
    connect(back, &QToolButton::clicked, this, [&navigator] { navigator.back(); });
    auto *refresh = barButton(QStringLiteral("serverListRefresh"), Icons::kRefresh, QStringLiteral("刷新"));
    connect(refresh, &QToolButton::clicked, this, [this] { m_state._getLines(); });

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    enableDragScrolling(scroll);
    useThinScrollBars(scroll);
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 12);
    bodyColumn->setSpacing(10);
    bodyColumn->addWidget(new NoticeBar(kNotice));
    m_list = new QWidget;
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(12, 0, 12, 0);
    m_rows->setSpacing(8);
    bodyColumn->addWidget(m_list);
    // Takes the spare height, so that a short list stays at the top and its rows are not
    // stretched.
    bodyColumn->addStretch(1);
    scroll->setWidget(body);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleBar(back, refresh));
    column->addWidget(scroll, 1);

    // Connected before the lines are asked for, so that a change signalled at once is not missed.
    // No redraw() is called here: the page has no rows until the first signal.
    connect(&m_state, &_ServerListPageState::stateChanged, this, &ServerListPage::redraw);
    m_state._getLines();
}

QList<QWidget *> ServerListPage::rows() const
{
    // Searches direct children by name, so a row must be created on m_list and named as makeRow()
    // does it. What this returns is what redraw() hands over as the old rows.
    return m_list->findChildren<QWidget *>(QStringLiteral("serverRow"), Qt::FindDirectChildrenOnly);
}

void ServerListPage::redraw()
{
    WidgetList::replace(m_rows, rows(), m_state.lines(),
                        [this](const ServerEntity &line, qsizetype index) { return makeRow(line, index); });
}

// Builds a row as a snapshot of the line: the count, the names and the check mark are fixed here,
// and later changes show once redraw() makes new rows.
QWidget *ServerListPage::makeRow(const ServerEntity &line, qsizetype index)
{
    auto *row = new QFrame(m_list);
    row->setObjectName(QStringLiteral("serverRow"));
    row->setProperty("lineId", QString::number(line.id));
    // The rule names the row by its id because QLabel is itself a QFrame: a rule for QFrame would
    // give each label in the row the white rounded box too.
    row->setStyleSheet(QStringLiteral("#serverRow { background: white; border-radius: 10px; }"));

    auto *dot = new QLabel;
    // A square of 8 with corners of radius 4, half its side, comes out as a round dot.
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(Colors::css(kGreen)));
    // A value of 12 gives "【12人】". The region brings its own " - " in front, so the texts can be
    // joined for the accessible name without further separators.
    const QString count = QStringLiteral("【") + QString::number(line.show) + QStringLiteral("人】");
    const QString region = QStringLiteral(" - ") + line.cipher;

    auto *choose = new QPushButton(QStringLiteral("选择"));
    choose->setObjectName(QStringLiteral("serverRowSelect"));
    choose->setCursor(Qt::PointingHandCursor);
    choose->setFlat(true);
    choose->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 14px; border: none; padding: 4px 8px; }")
                              .arg(Colors::css(kRowText))
                          + Colors::focusRule(QStringLiteral("QPushButton")));
    // Asked once and used three times, so the icon, the spoken description and the "selected"
    // property agree.
    const bool selected = m_state.isSelected(line);
    if (selected) {
        choose->setIcon(Icons::tintedIcon(Icons::kCheckCircle, kGreen, {18, 18}));
        choose->setIconSize({18, 18});
    }
    choose->setAccessibleName(QStringLiteral("选择"));
    choose->setAccessibleDescription(selected ? QStringLiteral("已选择") : QString());
    choose->setProperty("selected", selected);
    // Captures the position in the state's list, not the line. A row left over from an older list
    // would choose whatever line now stands there, so rows have to be replaced along with the
    // list.
    connect(choose, &QPushButton::clicked, this, [this, index] { m_state.chooseLine(index); });

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 8, 10);
    layout->setSpacing(6);
    layout->addWidget(dot);
    // The count keeps its width; a long name and region give way instead.
    QLabel *countText = Card::text(count, kRowText, 13, false);
    countText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(countText);
    layout->addWidget(Card::image(Icons::flag(flagAssetOf(line.name), {30, 20})));
    QLabel *name = Card::text(line.name, kRowText, 14, true);
    name->setObjectName(QStringLiteral("serverRowName"));
    layout->addWidget(name);
    QLabel *regionText = Card::text(region, kRowText, 13, false);
    regionText->setObjectName(QStringLiteral("serverRowRegion"));
    // The stretch goes to the region, the last text of the row, which keeps the button at the
    // right edge however short the texts are.
    layout->addWidget(regionText, 1);
    layout->addWidget(choose);

    // Name and region may be cut short on the row; the whole text is here.
    row->setAccessibleName(count + line.name + region);
    row->setToolTip(line.name + region);
    return row;
}
