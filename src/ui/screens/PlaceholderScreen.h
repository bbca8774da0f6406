#pragma once

#include <QWidget>

// A plain screen with one centred line of text, standing in for a screen
// that is not built yet.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT

public:
    PlaceholderScreen(const QString &objectName, const QString &text, QWidget *parent = nullptr);

    // Puts the widget above the text; the screen takes it over.
    void setTopBar(QWidget *bar);
};
