#pragma once

#include "platform/IDialogs.h"

#include <QStringList>

// Answers dialogs with what the test scripted, and records what was asked.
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
        co_return alertAnswer;
    }
    QCoro::Task<std::optional<int>> actionSheet(const QString &title, const QStringList &entries,
                                                const QString &cancel) override
    {
        asked << QStringLiteral("sheet:") + title + QLatin1Char('|') + entries.join(QLatin1Char(','))
                + QLatin1Char('|') + cancel;
        co_return sheetAnswer;
    }

    QStringList asked;
    bool confirmAnswer = false;
    bool alertAnswer = false;
    std::optional<int> sheetAnswer;
};
