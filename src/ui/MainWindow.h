#pragma once

#include <QMainWindow>

class QStackedWidget;

// The one main window. Its content is the screen stack; the toast overlay and
// sheets are laid over it by the application object.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize kSize{400, 720};

    explicit MainWindow(QWidget *parent = nullptr);

    // The widget that holds the screens and the overlays above them.
    QWidget *content() const { return m_content; }
    QStackedWidget *screens() const { return m_screens; }

private:
    QWidget *m_content;
    QStackedWidget *m_screens;
};
