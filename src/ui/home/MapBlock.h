#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>

class MyHomePageState;
class PowerButton;
class QVBoxLayout;
class V2rayTypeSelectPage;

// The world map as a silhouette, with the mode selector and the power button
// centred over it.
class MapBlock : public QWidget
{
    Q_OBJECT

public:
    MapBlock(MyHomePageState &controller, std::function<void()> onModeTap, QWidget *parent = nullptr);

    // Shows the controller's state: the selector restyled, the map recoloured.
    void redraw();
    QColor mapTint() const;
    V2rayTypeSelectPage *selector() const { return m_selector; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MyHomePageState &m_controller;
    std::function<void()> m_onModeTap;
    QVBoxLayout *m_layout;
    V2rayTypeSelectPage *m_selector = nullptr;
    PowerButton *m_powerButton;
    QSize m_sourceSize; // of the map picture; invalid when it cannot be read
    QImage m_mask; // the map's shape (alpha only) at m_mapSize
    QPixmap m_map; // the shape filled with m_mapTint
    QSize m_mapSize;
    QColor m_mapTint;
};
