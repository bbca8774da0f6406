/*
 * Lays out the home screen in a scrolling column and redraws it from the MyHomePageState it owns.
 * A stateChanged signal goes to scheduleRedraw(), which folds a burst of changes into one queued
 * redraw(); that passes the connection state to the panels and swaps the bottom card when it
 * flips. Several children hold references into the state, so it has to outlive them.
 */
#include "home/MyHomePage.h"

#include "account/UserTime.h"
#include "home/MapBlock.h"
#include "lines/RecentConnection.h"
#include "lines/SelectedLineCards.h"
#include "widgets/Colors.h"
#include "widgets/DragScroll.h"
#include "widgets/LogoBar.h"
#include "widgets/WidgetList.h"

#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

MyHomePage::MyHomePage(const AppServices &services, std::unique_ptr<Tunnel> tunnel, ShutdownSteps &shutdownSteps,
                       QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_state(std::make_unique<MyHomePageState>(services, std::move(tunnel), shutdownSteps))
{
    setObjectName(QStringLiteral("homeScreen"));
    setAutoFillBackground(true);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the content stay unpainted so that the page's own background, which
    // redraw() changes with the connection, shows through.
    scroll->viewport()->setAutoFillBackground(false);
    enableDragScrolling(scroll);
    useThinScrollBars(scroll);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(12);

    // Under the window buttons, where the hidden title bar would be.
    m_strip = new QWidget;
    m_strip->setObjectName(QStringLiteral("homeStrip"));
    m_strip->setAutoFillBackground(true);
    QPalette stripPalette = m_strip->palette();
    stripPalette.setColor(QPalette::Window, QColor(0x1A, 0x1A, 0x1A));
    m_strip->setPalette(stripPalette);
    m_column->addWidget(m_strip);

    m_logoBar = new LogoBar(m_state->isConnected(), services);
    m_column->addWidget(m_logoBar);
    m_recentConnection = new RecentConnection(services.toast);
    m_column->addWidget(m_recentConnection);
    // The subscription panel keeps its figures for as long as the screen lives.
    m_userTime = new UserTime(services);
    m_column->addWidget(m_userTime);

    m_mapBlock = new MapBlock(*m_state, [this] { m_state->selectV2rayTypeOptions(); });
    m_column->addWidget(m_mapBlock);
    m_bottomSlot = new QVBoxLayout;
    m_bottomSlot->setContentsMargins(16, 0, 16, 0);
    m_column->addLayout(m_bottomSlot);
    m_column->addStretch(1);

    connect(m_state.get(), &MyHomePageState::stateChanged, this, &MyHomePage::scheduleRedraw);
    // Run directly, so the screen is complete, bottom card included, before initState() begins its
    // work.
    redraw();
    m_state->initState();
}

// Members are destroyed before the QWidget base deletes its children, so without this the map
// block would briefly hold a reference to a deleted state.
MyHomePage::~MyHomePage()
{
    // The widgets go first: they point at the controller.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

QColor MyHomePage::background() const
{
    return m_state->isConnected() ? Colors::yellow() : Colors::gray();
}

void MyHomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Integer division: a height of 725 gives 25, and one below 29 gives 0, which is raised to 1.
    m_strip->setFixedHeight(qMax(1, event->size().height() / 29));
}

void MyHomePage::scheduleRedraw()
{
    if (m_redrawScheduled)
        return;
    m_redrawScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before drawing, so a change made during redraw() queues another one. With this
        // as the context, the call is dropped if the page is destroyed first.
        m_redrawScheduled = false;
        redraw();
    }, Qt::QueuedConnection);
}

void MyHomePage::redraw()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background());
    setPalette(pal);

    m_logoBar->setConnected(m_state->isConnected());

    m_recentConnection->setConnected(m_state->isConnected());
    m_userTime->setConnected(m_state->isConnected());
    m_mapBlock->redraw();

    // The bottom card is made afresh when the connection state changes, so
    // that it reads the stored line again.
    const bool connected = m_state->isConnected();
    // The optional starts empty and so differs from both true and false, which makes the first
    // redraw build a card.
    if (m_bottomCardConnected != connected) {
        if (m_bottomCard)
            WidgetList::retire(m_bottomCard);
        if (connected)
            m_bottomCard = new ConnectionStats(m_services.dialogs, &m_state->trafficMeter());
        else
            m_bottomCard = new SelectLocation(m_services.navigator);
        m_bottomSlot->addWidget(m_bottomCard);
        // Shown only after the layout has given it a parent; a widget without one would open as a
        // window.
        m_bottomCard->show();
        m_bottomCardConnected = connected;
    }
}
