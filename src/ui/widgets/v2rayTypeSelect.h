#pragma once

#include "entity/ProxyMode.h"

#include <QPushButton>

#include <functional>

// The proxy-mode selector: a flat button naming the current mode. It never
// changes the mode itself; pressing it runs the given action.
class V2rayTypeSelectPage : public QPushButton
{
    Q_OBJECT

public:
    V2rayTypeSelectPage(ProxyMode v2rayType, bool isConnected, std::function<void()> onTap, QWidget *parent = nullptr);

    QColor foreground() const { return m_foreground; }

private:
    QColor m_foreground;
};
