/*
 * Draws a card-shaped button whose text is asked from a state object whenever that state signals a
 * change. The shared base lays out icon, text and chevron, and each of the two concrete cards
 * supplies its own state, text function and click action. The card for a live connection adds a
 * row of numbers, which has a change signal of its own and is redrawn apart from the main text.
 */
#include "lines/SelectedLineCards.h"

#include "widgets/Card.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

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
    m_textColumn = new QVBoxLayout;
    m_textColumn->setContentsMargins(0, 0, 0, 0);
    m_textColumn->setSpacing(2);
    m_textColumn->addWidget(m_text);
    // The text column takes the spare width, which pushes the chevron to the right edge.
    row->addLayout(m_textColumn, 1);
    row->addWidget(Card::image(Icons::tinted(Icons::kChevronRight, QColor(0x42, 0x42, 0x42), kIconSize)));
}

void SelectedLineCard::follow(StoredLineLabelState &state, std::function<QString()> text)
{
    // Stored before the first redraw(), which calls it: calling an empty std::function throws.
    m_textOf = std::move(text);
    connect(&state, &StoredLineLabelState::stateChanged, this, &SelectedLineCard::redraw);
    redraw();
}

void SelectedLineCard::addUnderText(QWidget *widget)
{
    m_textColumn->addWidget(widget);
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
    // Called here and not in the base constructor, because m_state is a member of this class and
    // does not exist until the base part is built.
    follow(m_state, [this] { return m_state.text(); });
    connect(this, &QPushButton::clicked, this, [this] { m_state.open(); });
}

ConnectionStats::ConnectionStats(IDialogs &dialogs, TrafficMeter *meter, QWidget *parent)
    : SelectedLineCard(QStringLiteral("connectionStats"), Qt::white, Icons::kKey, QColor(0x2E, 0x7D, 0x32), parent)
    , m_state(dialogs, meter)
{
    follow(m_state, [this] { return m_state.text(); });
    connect(this, &QPushButton::clicked, this, [this] { m_state.press(); });

    const QColor numbers(0x42, 0x42, 0x42);
    m_speed = Card::text(QString(), numbers, 12, false);
    m_speed->setObjectName(QStringLiteral("connectionSpeed"));
    m_elapsed = Card::text(QString(), numbers, 12, false);
    m_elapsed->setObjectName(QStringLiteral("connectionElapsed"));
    // Shown once they have something to say.
    m_speed->hide();
    m_elapsed->hide();
    // A widget around the row, since addUnderText() takes a widget and not a layout.
    auto *line = new QWidget;
    auto *numbersRow = new QHBoxLayout(line);
    numbersRow->setContentsMargins(0, 0, 0, 0);
    numbersRow->setSpacing(12);
    numbersRow->addWidget(m_speed);
    numbersRow->addWidget(m_elapsed);
    numbersRow->addStretch(1);
    addUnderText(line);
    connect(&m_state, &_ConnectionStatsState::trafficChanged, this, &ConnectionStats::redrawTraffic);
    // The signal brings later changes only, so numbers the state already has are fetched here.
    redrawTraffic();
}

// Qt also sends show and hide events to a visible child when the window around it is shown or
// hidden, so the state hears of those cases as well.
void ConnectionStats::showEvent(QShowEvent *event)
{
    SelectedLineCard::showEvent(event);
    m_state.setShown(true);
}

void ConnectionStats::hideEvent(QHideEvent *event)
{
    SelectedLineCard::hideEvent(event);
    m_state.setShown(false);
}

void ConnectionStats::redrawTraffic()
{
    const QString speed = m_state.speedText();
    const QString elapsed = m_state.elapsedText();
    // A label is touched only when its text differs, so a signal with unchanged numbers causes no
    // new layout. Both labels start empty and hidden: an empty text compares equal and leaves them
    // so, the first real text shows the label, and a later empty one hides it again.
    if (m_speed->text() != speed) {
        m_speed->setText(speed);
        m_speed->setAccessibleName(m_state.speedDescription());
        m_speed->setVisible(!speed.isEmpty());
    }
    if (m_elapsed->text() != elapsed) {
        m_elapsed->setText(elapsed);
        m_elapsed->setAccessibleName(elapsed);
        m_elapsed->setVisible(!elapsed.isEmpty());
    }
}
