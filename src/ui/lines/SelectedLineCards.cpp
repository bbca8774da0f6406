#include "lines/SelectedLineCards.h"

#include "widgets/Card.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

const QSize kIconSize(22, 22);

} // namespace

SelectedLineCard::SelectedLineCard(const QString &objectName, const QColor &color, const QString &iconAsset,
                                   const QColor &iconColor, QWidget *parent)
    : QPushButton(parent)
    , m_color(color)
{
    setObjectName(objectName);
    Card::style(this, color, false);
    setMinimumHeight(56);

    m_text = Card::text(QString(), QColor(0x21, 0x21, 0x21), 15, true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(6);
    row->addWidget(Card::image(Icons::tinted(iconAsset, iconColor, kIconSize)));
    row->addWidget(m_text, 1);
    row->addWidget(Card::image(Icons::tinted(Icons::kChevronRight, QColor(0x42, 0x42, 0x42), kIconSize)));
}

void SelectedLineCard::follow(StoredLineLabelState &state, std::function<QString()> text)
{
    m_textOf = std::move(text);
    connect(&state, &StoredLineLabelState::stateChanged, this, &SelectedLineCard::redraw);
    redraw();
}

QString SelectedLineCard::cardText() const
{
    return m_text->text();
}

void SelectedLineCard::redraw()
{
    m_text->setText(m_textOf());
    // The visible text, without the leading space it is drawn with; whole
    // here even where a long line name is cut short on the card.
    setAccessibleName(m_textOf().trimmed());
    setToolTip(m_textOf().trimmed());
}

SelectLocation::SelectLocation(INavigator &navigator, QWidget *parent)
    : SelectedLineCard(QStringLiteral("selectLocation"), Colors::fromArgb(0xFFFDD835), Icons::kCloudUpload,
                       QColor(0x21, 0x21, 0x21), parent)
    , m_state(navigator)
{
    follow(m_state, [this] { return m_state.text(); });
    connect(this, &QPushButton::clicked, this, [this] { m_state.open(); });
}

ConnectionStats::ConnectionStats(IDialogs &dialogs, QWidget *parent)
    : SelectedLineCard(QStringLiteral("connectionStats"), Qt::white, Icons::kKey, QColor(0x2E, 0x7D, 0x32), parent)
    , m_state(dialogs)
{
    follow(m_state, [this] { return m_state.text(); });
    connect(this, &QPushButton::clicked, this, [this] { m_state.press(); });
}
