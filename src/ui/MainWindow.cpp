/*
 * Builds the window's widget tree: a central content widget whose layout is filled entirely by the
 * screen stack.
 */
#include "MainWindow.h"

#include <QStackedWidget>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_content(new QWidget(this))
    , m_screens(new QStackedWidget(m_content))
{
    setObjectName(QStringLiteral("mainWindow"));
    m_content->setObjectName(QStringLiteral("appContent"));
    m_screens->setObjectName(QStringLiteral("screenStack"));
    auto *layout = new QVBoxLayout(m_content);
    // A layout otherwise takes its margins from the style, which would leave a border around every
    // screen.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_screens);
    setCentralWidget(m_content);
    // The initial size; the window set-up then fixes it.
    resize(kSize);
}
