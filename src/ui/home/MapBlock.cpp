#include "home/MapBlock.h"

#include "home/MyHomePageState.h"
#include "base/AssetBundle.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"
#include "widgets/PowerBtn.h"
#include "widgets/v2rayTypeSelect.h"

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
    m_sourceSize = Icons::sizeOf(AssetBundle::path(kMap));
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
    if (m_selector) {
        m_selector->setState(m_controller.v2rayType(), m_controller.isConnected());
    } else {
        m_selector = new V2rayTypeSelectPage(m_controller.v2rayType(), m_controller.isConnected(), m_onModeTap, this);
        m_layout->insertWidget(0, m_selector, 0, Qt::AlignHCenter);
    }
    m_powerButton->update();
    update();
}

void MapBlock::paintEvent(QPaintEvent *)
{
    if (!m_sourceSize.isValid())
        return;
    const QSize size = m_sourceSize.scaled(this->size(), Qt::KeepAspectRatio);
    if (m_mask.isNull() || m_mapSize != size) {
        // The picture is decoded only when the block's size changes, and let
        // go once scaled: by name it would stay in the pixmap cache at full
        // size (1.5 MiB) for as long as the client runs. What is kept is its
        // shape, one byte a pixel at the block's size.
        const qreal ratio = devicePixelRatioF();
        const QImage picture = Icons::read(AssetBundle::path(kMap));
        if (picture.isNull())
            return;
        m_mask = picture.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_Alpha8);
        m_mask.setDevicePixelRatio(ratio);
        m_mapSize = size;
        m_map = QPixmap();
    }
    // Connecting and disconnecting change the tint: the shape is filled with
    // the new colour, which is quick enough for the frame that shows it.
    const QColor tint = mapTint();
    if (m_map.isNull() || m_mapTint != tint) {
        QImage tinted(m_mask.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.setDevicePixelRatio(m_mask.devicePixelRatio());
        tinted.fill(Qt::transparent);
        QPainter fill(&tinted);
        fill.drawImage(0, 0, m_mask);
        fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
        fill.fillRect(QRect(QPoint(0, 0), size), tint);
        fill.end();
        m_map = QPixmap::fromImage(std::move(tinted));
        m_mapTint = tint;
    }
    QPainter painter(this);
    painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, m_map);
}
