#pragma once

#include "entity/ProxyMode.h"

#include <QPushButton>

#include <functional>
#include <optional>

class QLabel;

// The proxy-mode selector: a flat button naming the current mode. It never
// changes the mode itself; pressing it runs the given action.
class V2rayTypeSelectPage : public QPushButton
{
    Q_OBJECT

public:
    V2rayTypeSelectPage(ProxyMode v2rayType, bool isConnected, std::function<void()> onTap, QWidget *parent = nullptr);

    // Shows this mode in the colours of this connection state; nothing is
    // redrawn when neither changed.
    void setState(ProxyMode v2rayType, bool isConnected);

    QColor foreground() const { return m_foreground; }

private:
    std::optional<ProxyMode> m_type;
    QColor m_foreground;
    QLabel *m_lock;
    QLabel *m_name;
    QLabel *m_chevron;
};
