#include "widgets/v2rayTypeSelect.h"

#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>

V2rayTypeSelectPage::V2rayTypeSelectPage(ProxyMode v2rayType, bool isConnected, std::function<void()> onTap,
                                         QWidget *parent)
    : QPushButton(parent)
    , m_foreground(isConnected ? Colors::gray() : Colors::yellow())
{
    setObjectName(QStringLiteral("v2rayTypeSelect"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(modeName(v2rayType));
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));

    // One centred row in one colour: a VPN lock, the mode, a chevron.
    const QSize iconSize(20, 20);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    auto *lock = new QLabel;
    lock->setPixmap(Icons::tinted(Icons::kVpnLock, m_foreground, iconSize));
    auto *name = new QLabel(modeName(v2rayType));
    name->setObjectName(QStringLiteral("v2rayTypeName"));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 600;").arg(m_foreground.name()));
    auto *chevron = new QLabel;
    chevron->setPixmap(Icons::tinted(Icons::kChevronRight, m_foreground, iconSize));
    for (QLabel *label : {lock, name, chevron}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label);
    }
    setMinimumSize(row->sizeHint());

    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}
