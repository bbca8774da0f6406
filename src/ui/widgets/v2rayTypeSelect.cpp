/*
 * Builds a flat button from three labels in a row and runs the caller's action on a click. The
 * constructor and later callers both go through setState, which compares against the stored mode
 * and colour and updates only what differs.
 */
#include "widgets/v2rayTypeSelect.h"

#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
const QSize kIconSize(20, 20);
}

V2rayTypeSelectPage::V2rayTypeSelectPage(ProxyMode v2rayType, bool isConnected, std::function<void()> onTap,
                                         QWidget *parent)
    : QPushButton(parent)
    , m_lock(new QLabel)
    , m_name(new QLabel)
    , m_chevron(new QLabel)
{
    setObjectName(QStringLiteral("v2rayTypeSelect"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 8px; }")
                  + Colors::focusRule(QStringLiteral("QPushButton")));

    // One centred row in one colour: a VPN lock, the mode, a chevron.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    m_name->setObjectName(QStringLiteral("v2rayTypeName"));
    for (QLabel *label : {m_lock, m_name, m_chevron}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The labels were made without a parent; adding them to this button's layout makes the
        // button own them.
        row->addWidget(label);
    }
    // Fills the labels before the size hint is read; until then they have no text or pixmaps to
    // measure.
    setState(v2rayType, isConnected);
    setMinimumSize(row->sizeHint());

    // The action must not be empty, since calling an empty std::function throws.
    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void V2rayTypeSelectPage::setState(ProxyMode v2rayType, bool isConnected)
{
    const QColor foreground = isConnected ? Colors::gray() : Colors::yellow();
    // The stored mode starts empty, so the first call sets the name whatever the mode is.
    if (m_type != v2rayType) {
        m_type = v2rayType;
        setAccessibleName(modeName(v2rayType));
        m_name->setText(modeName(v2rayType));
    }
    if (m_foreground != foreground) {
        m_foreground = foreground;
        m_lock->setPixmap(Icons::tinted(Icons::kVpnLock, foreground, kIconSize));
        m_name->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 600;").arg(foreground.name()));
        m_chevron->setPixmap(Icons::tinted(Icons::kChevronRight, foreground, kIconSize));
    }
}
