#pragma once

#include "platform/LoginFormConfig.h"

#include <QWidget>

class QLabel;
class QLineEdit;

// One text field of the login form with the message of its validator shown
// underneath. The line edit carries the given object name, the message label
// the same name followed by "Error".
class FormField : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { Text, Email, Password };

    FormField(const QString &name, const QString &hint, Kind kind, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const;
    void setText(const QString &text);

    // Shows the validator's message, or hides it when there is none.
    void setError(const std::optional<QString> &message);
    QString error() const;

    // Runs the validator on the current text; true when it is accepted.
    bool validate(const FieldValidator &validator);

Q_SIGNALS:
    void submitted();

private:
    QLineEdit *m_edit;
    QLabel *m_error;
};
