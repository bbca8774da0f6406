/*
 * Turns a package list into three card buttons and a pay button, and keeps them in step with a
 * _VPNPackagePageState the page owns. Control runs in a loop: a click only calls selectCard() or
 * pay() on the state, and its stateChanged signal brings redraw(), which refills the cards and the
 * pay text from the state's getters. The click handlers therefore touch no widget themselves.
 * makeCard() and fillCard() share object names and the "chosen" property, so a change to either
 * must be made on both sides.
 */
#include "account/VPNPackagePage.h"

#include "account/VPNPackagePageState.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Built from the constexpr kGold, so it does not depend on the start-up order of other globals;
// name() turns it into "#d6a650" for the style sheets.
const QColor kGoldColor = QColor::fromRgba(VPNPackagePage::kGold);

QLabel *styledLabel(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

// One package card: a button holding the name, the price and the saving pill.
QPushButton *makeCard(int position, QWidget *parent)
{
    auto *card = new QPushButton(parent);
    // Must be set before the style sheet below, which reads it back. The rules match this name, as
    // in QPushButton#packageCard1, because a plain QPushButton rule would also style the saving
    // pill nested in the card.
    card->setObjectName(QStringLiteral("packageCard%1").arg(position));
    card->setCursor(Qt::PointingHandCursor);
    // A push button takes its size hint from its own text and icon, not from a layout inside it.
    // The card has neither, so this minimum is what keeps room for the labels and the pill.
    card->setMinimumSize(104, 132);
    card->setStyleSheet(QStringLiteral(
        "QPushButton#%1 { background: #f4f4f4; border: 2px solid #f4f4f4; border-radius: 12px; }"
        "QPushButton#%1[chosen=\"true\"] { background: %2; border: 2px solid %3; }"
        "QPushButton#%1:disabled { background: #fafafa; border: 2px solid #fafafa; }")
                            .arg(card->objectName(), QColor::fromRgba(VPNPackagePage::kChosenFill).name(),
                                 kGoldColor.name())
                        + Colors::focusRule(QStringLiteral("QPushButton#") + card->objectName()));

    auto *name = styledLabel({}, QStringLiteral("color: #1a1a1a; font-size: 14px; font-weight: bold;"), card);
    name->setObjectName(QStringLiteral("packageName"));
    auto *price = styledLabel({}, QStringLiteral("color: %1; font-size: 24px; font-weight: bold;").arg(kGoldColor.name()),
                              card);
    price->setObjectName(QStringLiteral("packagePrice"));
    for (QLabel *label : {name, price}) {
        label->setAlignment(Qt::AlignCenter);
        // Presses over the name or the price land on the card beneath, so its whole face selects
        // except the pill.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Advertises the saving; pressing it does nothing, and the press stays with it.
    auto *saving = new QPushButton(card);
    saving->setObjectName(QStringLiteral("packageSaving"));
    // Reachable with Tab, while a mouse press does not move the focus to it.
    saving->setFocusPolicy(Qt::TabFocus);
    saving->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 9px; padding: 2px 8px; font-size: 11px; }")
                              .arg(kGoldColor.name())
                          + Colors::focusRule(QStringLiteral("QPushButton")));

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(6, 12, 6, 12);
    layout->setSpacing(6);
    layout->addWidget(name);
    layout->addWidget(price);
    // The alignment keeps the pill at its own width; without it the layout would stretch it across
    // the card.
    layout->addWidget(saving, 0, Qt::AlignHCenter);
    return card;
}

// Safe to repeat on the same card: each call overwrites what the last one set. An amount of 30
// with a showAmount of 5 reads "¥30" and "已减5元". Without a package the pill is hidden and the card
// disabled.
void fillCard(QPushButton *card, const PackageEntity &package, bool available, bool chosen)
{
    const QString price = QStringLiteral("¥") + package.amount;
    const QString saving = QStringLiteral("已减") + package.showAmount + QStringLiteral("元");
    // The lookups search only this card's children, so the three cards can reuse the same names.
    // The results are used unchecked, so the names must match those given in makeCard().
    card->findChild<QLabel *>(QStringLiteral("packageName"))->setText(package.name);
    card->findChild<QLabel *>(QStringLiteral("packagePrice"))->setText(price);
    auto *pill = card->findChild<QPushButton *>(QStringLiteral("packageSaving"));
    pill->setText(saving);
    pill->setVisible(available);
    // The card button has no text of its own, so assistive tools get its name from here.
    card->setAccessibleName(available ? package.name + QLatin1Char(' ') + price : QStringLiteral("暂无套餐"));
    card->setEnabled(available);
    // A selected position without a package is not drawn in gold.
    const bool shownChosen = available && chosen;
    // A property never set reads as false, so a new card that is not chosen skips the restyling,
    // as does a redraw that leaves the choice alone.
    if (card->property(VPNPackagePage::kChosen).toBool() != shownChosen) {
        card->setProperty(VPNPackagePage::kChosen, shownChosen);
        card->setAccessibleDescription(shownChosen ? QStringLiteral("已选择") : QString());
        card->style()->unpolish(card); // the style sheet reads the property
        card->style()->polish(card);
    }
}

} // namespace

// Only a missing price gives the short text; a present but empty string still takes the priced
// form. A price of 30 gives "立即以30元充值".
QString VPNPackagePage::payText(const std::optional<QString> &price)
{
    return price ? QStringLiteral("立即以") + *price + QStringLiteral("元充值") : QStringLiteral("立即充值");
}

VPNPackagePage::VPNPackagePage(const AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_state(std::make_unique<_VPNPackagePageState>(services.toast, services.urlOpener))
{
    setObjectName(QStringLiteral("vpnPackagePage"));

    const QSize smallIcon(16, 16);
    auto *crown = new QLabel(this);
    crown->setPixmap(Icons::tinted(Icons::kCrown, kGoldColor, smallIcon));
    auto *brandRow = new QHBoxLayout;
    brandRow->setSpacing(6);
    brandRow->addWidget(crown);
    brandRow->addWidget(styledLabel(QStringLiteral("云豆加速器会员套餐"), QStringLiteral("color: #aaaaaa; font-size: 12px;"), this));
    brandRow->addStretch();

    auto *heading = styledLabel(QStringLiteral("云豆会员SVIP"),
                                QStringLiteral("color: black; font-size: 26px; font-weight: bold;"), this);
    auto *arrow = new QLabel(this);
    arrow->setPixmap(Icons::tinted(Icons::kArrowDropDown, kGoldColor, smallIcon));
    auto *perksRow = new QHBoxLayout;
    perksRow->setSpacing(2);
    perksRow->addWidget(styledLabel(QStringLiteral("尊享高速、无限流量等多项特权"),
                                    QStringLiteral("color: %1; font-size: 13px;").arg(kGoldColor.name()), this));
    perksRow->addWidget(arrow);
    perksRow->addStretch();

    auto *cardRow = new QHBoxLayout;
    cardRow->setSpacing(10);
    for (int position = 0; position < _VPNPackagePageState::kCardCount; ++position) {
        QPushButton *card = makeCard(position, this);
        // The position is captured by value because the loop variable is gone by the time of a
        // click.
        connect(card, &QPushButton::clicked, this, [this, position] { m_state->selectCard(position); });
        m_cards[position] = card;
        cardRow->addWidget(card, 1);
    }

    auto *note = styledLabel(QStringLiteral("对接第三方支付平台存在7%左右手续费"),
                             QStringLiteral("color: #999999; font-size: 11px; font-weight: bold;"), this);
    note->setObjectName(QStringLiteral("packageFeeNote"));

    m_pay = new QPushButton(this);
    m_pay->setObjectName(QStringLiteral("payButton"));
    m_pay->setCursor(Qt::PointingHandCursor);
    m_pay->setMinimumHeight(46);
    // The radius of 23 is half the minimum height of 46, which makes the ends semicircles; change
    // the two together.
    m_pay->setStyleSheet(QStringLiteral("QPushButton { background: #f6dca4; color: #5a3a12; border: none;"
                                        " border-radius: 23px; font-size: 16px; font-weight: bold; }")
                        + Colors::focusRule(QStringLiteral("QPushButton")));
    connect(m_pay, &QPushButton::clicked, this, [this] { m_state->pay(); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 24);
    column->setSpacing(10);
    column->addLayout(brandRow);
    column->addWidget(heading);
    column->addLayout(perksRow);
    column->addSpacing(6);
    column->addLayout(cardRow);
    column->addWidget(note);
    column->addSpacing(6);
    column->addWidget(m_pay);

    // Connected before initGoods(), so a change it reports is drawn. The redraw() in between fills
    // the cards for the time before the list is there, and needs all of m_cards and m_pay to
    // exist.
    connect(m_state.get(), &_VPNPackagePageState::stateChanged, this, &VPNPackagePage::redraw);
    redraw();
    m_state->initGoods();
}

// Defined here because unique_ptr needs the complete state type to delete it, and the header only
// declares that type.
VPNPackagePage::~VPNPackagePage() = default;

void VPNPackagePage::redraw()
{
    // kCardCount must not exceed the three slots of m_cards. card() is read for each position,
    // even where hasPackage() is false.
    for (int position = 0; position < _VPNPackagePageState::kCardCount; ++position) {
        fillCard(m_cards[position], m_state->card(position), m_state->hasPackage(position),
                 m_state->selected() == position);
    }
    const QString text = payText(m_state->priceText());
    m_pay->setText(text);
}
