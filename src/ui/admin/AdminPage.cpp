/*
 * Builds the page that looks up an account and extends it, and passes what the administrator does
 * to an _AdminPageState. The field's text, the look-up and the top-ups go into the state; its
 * stateChanged signal runs redraw(), which writes the three account lines. Nothing flows back into
 * the field, so a redraw cannot disturb typing. The back button alone bypasses the state and goes
 * straight to the navigator.
 */
#include "admin/AdminPage.h"

#include "admin/AdminPageState.h"
#include "platform/INavigator.h"
#include "widgets/Card.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shared by the look-up and the top-up buttons. The pressed shade comes from darker(115), which
// divides the colour's brightness by 1.15: a value of 230 becomes 200.
QPushButton *actionButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                         " padding: 9px 12px; font-size: 14px; font-weight: bold; }"
                                         "QPushButton:pressed { background: %3; }")
                              .arg(Colors::yellow().name(), Colors::gray().name(), Colors::yellow().darker(115).name())
                          + Colors::focusRule(QStringLiteral("QPushButton")));
    return button;
}

QLabel *cardLine(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Lets the administrator select and copy the account name or a date from the card.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: #1a1a1a; font-size: 14px;"));
    return label;
}

} // namespace

AdminPage::AdminPage(const AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_state(std::make_unique<_AdminPageState>(services.toast, services.navigator))
{
    setObjectName(QStringLiteral("adminPage"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so. The rule below names #adminPage, so the grey stays off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#adminPage { background: #f6f6f6; }"));

    // Title bar: back, then the title in the middle.
    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("adminTitleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setStyleSheet(QStringLiteral("#adminTitleBar { background: %1; }").arg(Colors::yellow().name()));
    auto *back = new QPushButton(titleBar);
    back->setObjectName(QStringLiteral("adminBackButton"));
    // The button shows only an icon, so its meaning has to be given in words for assistive tools
    // and on hover.
    back->setAccessibleName(QStringLiteral("返回"));
    back->setToolTip(QStringLiteral("返回"));
    back->setIcon(Icons::tintedIcon(Icons::kArrowBack, Colors::gray(), {22, 22}));
    back->setIconSize({22, 22});
    back->setFlat(true);
    back->setFixedSize(40, 40);
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 6px; }")
                        + Colors::focusRule(QStringLiteral("QPushButton")));
    // Captures the navigator's address and not the services parameter, a reference that need not
    // outlive the constructor. The navigator must still exist whenever the button is pressed.
    connect(back, &QPushButton::clicked, this, [navigator = &services.navigator] { navigator->back(); });
    auto *title = new QLabel(QStringLiteral("系统管理员"), titleBar);
    title->setObjectName(QStringLiteral("adminTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: bold;").arg(Colors::gray().name()));
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(8, 28, 8, 8);
    titleRow->addWidget(back);
    titleRow->addWidget(title, 1);
    // Mirrors the back button's fixed width of 40, so the title sits near the middle of the bar
    // and not of the space left over. Change both together.
    titleRow->addSpacing(40);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("adminAccountField"));
    m_field->setPlaceholderText(QStringLiteral("请输入用户登录账号"));
    m_field->setAccessibleName(QStringLiteral("请输入用户登录账号"));
    m_field->setClearButtonEnabled(true);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: white; border: 1px solid #dddddd; border-radius: 6px;"
                                          " padding: 8px; font-size: 14px; color: #1a1a1a; }"));
    // The state follows each edit, including the clear button, which is why lookUp() takes no
    // argument.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->setAccountField(text); });
    auto *lookUp = actionButton(QStringLiteral("查询用户信息"), QStringLiteral("adminLookUpButton"), this);
    connect(lookUp, &QPushButton::clicked, this, [this] { m_state->lookUp(); });
    // Return goes through the button's click and so takes the same path as the mouse; it would
    // also do nothing while the button is disabled.
    connect(m_field, &QLineEdit::returnPressed, lookUp, &QPushButton::click);

    // The account card: three lines, then the three top-ups in one row.
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("adminCard"));
    card->setStyleSheet(QStringLiteral("#adminCard { background: white; border-radius: 10px; }"));
    Card::setRaised(card, true);
    m_account = cardLine(QStringLiteral("adminAccountLine"), card);
    m_createTime = cardLine(QStringLiteral("adminCreateLine"), card);
    m_dueTime = cardLine(QStringLiteral("adminDueLine"), card);
    auto *topUps = new QHBoxLayout;
    topUps->setSpacing(8);
    struct TopUpButton {
        const char *objectName;
        QString text;
        BackendApi::TopUpPeriod period;
    };
    // Each row makes one button, left to right in this order. A further period needs only a row
    // here, provided TopUpPeriod has it.
    const TopUpButton topUpButtons[] = {
        {"adminTopUpMonth", QStringLiteral("月份充值"), BackendApi::TopUpPeriod::Month},
        {"adminTopUpQuarter", QStringLiteral("季度充值"), BackendApi::TopUpPeriod::Quarter},
        {"adminTopUpYear", QStringLiteral("年度充值"), BackendApi::TopUpPeriod::Year},
    };
    for (const TopUpButton &entry : topUpButtons) {
        auto *button = actionButton(entry.text, QString::fromLatin1(entry.objectName), card);
        // The period is copied into the handler, since the table is a local array that ends with
        // the constructor.
        connect(button, &QPushButton::clicked, this, [this, period = entry.period] { m_state->topUp(period); });
        // Equal stretch shares the card's width evenly among the buttons.
        topUps->addWidget(button, 1);
    }
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(10);
    cardColumn->addWidget(m_account);
    cardColumn->addWidget(m_createTime);
    cardColumn->addWidget(m_dueTime);
    cardColumn->addSpacing(4);
    cardColumn->addLayout(topUps);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    body->addWidget(m_field);
    body->addWidget(lookUp);
    body->addSpacing(4);
    body->addWidget(card);
    // Takes up the spare height, so the field and the card stay at the top when the window grows.
    body->addStretch();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleBar);
    column->addLayout(body, 1);

    // The labels exist by now, as redraw() uses them unchecked. The direct call gives the lines
    // their captions before the first signal; no look-up is started here.
    connect(m_state.get(), &_AdminPageState::stateChanged, this, &AdminPage::redraw);
    redraw();
}

// Defined where _AdminPageState is complete, as unique_ptr needs that to delete it.
AdminPage::~AdminPage() = default;

void AdminPage::redraw()
{
    // The account comes from the state and not from m_field, so the state alone decides which
    // account the card names. An empty value leaves just the caption, such as "用户账号：".
    m_account->setText(QStringLiteral("用户账号：") + m_state->shownAccount());
    m_createTime->setText(QStringLiteral("注册时间：") + m_state->createTime());
    m_dueTime->setText(QStringLiteral("到期时间：") + m_state->dueTime());
}
