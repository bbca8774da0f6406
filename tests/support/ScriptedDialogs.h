#pragma once

#include "platform/IDialogs.h"

#include <QCoroSignal>
#include <QObject>
#include <QStringList>

#include <memory>

// Opens when the test lets held dialogs answer.
class DialogGate : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

// Answers dialogs with what the test scripted, and records what was asked.
// With holdAlerts set, an alert stays open until answerHeldAlerts().
class ScriptedDialogs final : public IDialogs
{
public:
    QCoro::Task<bool> confirm(const QString &title, const QString &message) override
    {
        asked << QStringLiteral("confirm:") + title + QLatin1Char('|') + message;
        co_return confirmAnswer;
    }
    QCoro::Task<> warning(const QString &message) override
    {
        asked << QStringLiteral("warning:") + message;
        co_return;
    }
    QCoro::Task<bool> alert(const QString &image, const QString &title, const QString &button) override
    {
        asked << QStringLiteral("alert:") + image + QLatin1Char('|') + title + QLatin1Char('|') + button;
        if (holdAlerts) {
            ++openAlerts;
            co_await qCoro(gate.get(), &DialogGate::opened);
            --openAlerts;
        }
        co_return alertAnswer;
    }
    QCoro::Task<std::optional<int>> actionSheet(const QString &title, const QStringList &entries,
                                                const QString &cancel) override
    {
        asked << QStringLiteral("sheet:") + title + QLatin1Char('|') + entries.join(QLatin1Char(','))
                + QLatin1Char('|') + cancel;
        co_return sheetAnswer;
    }

    void answerHeldAlerts() { Q_EMIT gate->opened(); }

    QStringList asked;
    bool holdAlerts = false;
    int openAlerts = 0;
    // Shared, so the dialogs stay assignable (test beds reset them by assignment).
    std::shared_ptr<DialogGate> gate = std::make_shared<DialogGate>();
    bool confirmAnswer = false;
    bool alertAnswer = false;
    std::optional<int> sheetAnswer;
};
