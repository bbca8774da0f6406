#pragma once

#include <QFrame>

#include <chrono>

class QLabel;
class QTimer;

// The error and success notice of the login form: a bar across the bottom of
// the form with a title line and a message, shown for a few seconds.
class FormNotice : public QFrame
{
    Q_OBJECT

public:
    enum class Kind { Error, Success };

    static constexpr std::chrono::milliseconds kDuration{4000};

    // Follows the bottom edge of the host widget.
    explicit FormNotice(QWidget *host);

    // Replaces any notice still shown and starts the time again.
    void showNotice(Kind kind, const QString &title, const QString &message);

    Kind kind() const { return m_kind; }
    QString title() const;
    QString message() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followHost();

    Kind m_kind = Kind::Error;
    QLabel *m_title;
    QLabel *m_message;
    QTimer *m_timer;
};
