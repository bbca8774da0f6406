/*
 * Wraps a line edit and the error label below it, with one rule: the label is visible exactly
 * while there is an error. setError() is the one place that changes this after construction,
 * called by validate(), by the owner and by the user's typing. Pressing Return is passed on as
 * submitted().
 */
#include "widgets/loginform/FormField.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

FormField::FormField(const QString &name, const QString &hint, Kind kind, QWidget *parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_error(new QLabel(this))
{
    m_edit->setObjectName(name);
    m_edit->setPlaceholderText(hint);
    m_edit->setAccessibleName(hint); // screen readers name the field after its hint
    // A password field gets no clear button.
    m_edit->setClearButtonEnabled(kind != Kind::Password);
    m_edit->setMinimumHeight(36);
    switch (kind) {
    case Kind::Email:
        m_edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase
                                    | Qt::ImhNoPredictiveText);
        break;
    case Kind::Password:
        m_edit->setEchoMode(QLineEdit::Password);
        m_edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        break;
    case Kind::Text:
        break;
    }

    // "userField" gives "userFieldError".
    m_error->setObjectName(name + QStringLiteral("Error"));
    m_error->setProperty("role", QStringLiteral("fieldError"));
    m_error->setWordWrap(true);
    // Any markup in a message is shown as plain characters.
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_edit);
    layout->addWidget(m_error);

    // A message belongs to the value it was given for.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { setError(std::nullopt); });
    connect(m_edit, &QLineEdit::returnPressed, this, &FormField::submitted);
}

QString FormField::text() const
{
    return m_edit->text();
}

void FormField::setText(const QString &text)
{
    m_edit->setText(text);
}

void FormField::setError(const std::optional<QString> &message)
{
    m_error->setText(message.value_or(QString()));
    // Presence counts, not content: an empty string is still an error and shows an empty label.
    m_error->setVisible(message.has_value());
}

QString FormField::error() const
{
    // Visibility is judged relative to the field, so the error can be read even while the field's
    // card is not on screen.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

bool FormField::validate(const FieldValidator &validator)
{
    // Without a validator every text is accepted, and a message left from before is cleared.
    const std::optional<QString> message = validator ? validator(text()) : std::nullopt;
    setError(message);
    return !message.has_value();
}
