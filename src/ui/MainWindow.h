#pragma once

#include <QMainWindow>

// The one main window; screens are shown inside it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
};
