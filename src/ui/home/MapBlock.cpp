#include "home/MapBlock.h"

#include "home/MyHomePageState.h"
#include "platform/AssetBundle.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"
#include "widgets/PowerBtn.h"
#include "widgets/v2rayTypeSelect.h"

#include <QImageReader>
#include <QPainter>
#include <QVBoxLayout>

namespace {
const QString kMap = QStringLiteral("assets/map.png");
}

MapBlock::MapBlock(MyHomePageState &controller, std::function<void()> onModeTap, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_onModeTap(std::move(onModeTap))
    , m_layout(new QVBoxLayout(this))
    , m_powerButton(new PowerButton(controller, this))
{
    setObjectName(QStringLiteral("mapBlock"));
    // Only the picture's size is kept: the tinted copy at the block's size is
    // what gets painted, and the full-size picture is decoded just to make it.
    m_sourceSize = QImageReader(AssetBundle::path(kMap)).size();
    setMinimumHeight(240);
    m_layout->setAlignment(Qt::AlignCenter);
    m_layout->setSpacing(12);
    m_layout->addWidget(m_powerButton, 0, Qt::AlignHCenter);
    redraw();
}

QColor MapBlock::mapTint() const
{
    return m_controller.isConnected() ? Colors::fromArgb(0x15000000) : Colors::darkSurface();
}

void MapBlock::redraw()
{
    // The selector keeps no state: a new one for every redraw.
    delete m_selector;
    m_selector = new V2rayTypeSelectPage(m_controller.v2rayType(), m_controller.isConnected(), m_onModeTap, this);
    m_layout->insertWidget(0, m_selector, 0, Qt::AlignHCenter);
    m_powerButton->update();
    update();
}

void MapBlock::paintEvent(QPaintEvent *)
{
    if (!m_sourceSize.isValid())
        return;
    // Tinting is done once per size and colour, not on every paint.
    const QSize size = m_sourceSize.scaled(this->size(), Qt::KeepAspectRatio);
    const QColor tint = mapTint();
    if (m_map.isNull() || m_mapSize != size || m_mapTint != tint) {
        // Decoded for this and let go: by name it would stay in the pixmap
        // cache at full size (1.5 MiB) for as long as the client runs.
        m_map = Icons::tinted(QPixmap::fromImage(QImage(AssetBundle::path(kMap))), tint, size);
        m_mapSize = size;
        m_mapTint = tint;
    }
    QPainter painter(this);
    painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, m_map);
}
