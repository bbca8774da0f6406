/*
 * Plays the window in tests: each request finishes at once and leaves its text in one ordered
 * list, so a test can compare order and arguments together. A value follows its name after a
 * colon. Listeners are borrowed pointers that only requestClose() calls; destroy() just adds its
 * entry and tells them nothing.
 */
#pragma once

#include "platform/IWindowManager.h"

#include <QList>
#include <QStringList>

// Records window requests ("show", "hide", "destroy", "preventClose:true", ...)
// and lets a test deliver a close request to the listeners.
class RecordingWindowManager final : public IWindowManager
{
public:
    // Leaves no entry in the list. A QCoro task starts as soon as it is created, so the action
    // runs right here up to its first suspension, and nobody waits for its end.
    void waitUntilReadyToShow(std::function<QCoro::Task<>()> action) override { action(); }
    QCoro::Task<> focus() override { record("focus"); co_return; }
    QCoro::Task<> setResizable(bool value) override { record("resizable", value); co_return; }
    QCoro::Task<> setMaximizable(bool value) override { record("maximizable", value); co_return; }
    QCoro::Task<> setHasShadow(bool value) override { record("shadow", value); co_return; }
    QCoro::Task<> setTitleBarHidden(bool value) override { record("titleBarHidden", value); co_return; }
    QCoro::Task<> setTitle(const QString &title) override { calls << QStringLiteral("title:") + title; co_return; }
    QCoro::Task<> show() override { record("show"); co_return; }
    QCoro::Task<> hide() override { record("hide"); co_return; }
    QCoro::Task<> setPreventClose(bool prevent) override
    {
        preventClose = prevent;
        record("preventClose", prevent);
        co_return;
    }
    bool isPreventClose() const override { return preventClose; }
    QCoro::Task<> destroy() override { record("destroy"); co_return; }

    void addListener(IWindowListener *listener) override { listeners.append(listener); }
    void removeListener(IWindowListener *listener) override { listeners.removeAll(listener); }

    void requestClose()
    {
        // Loops over a copy, so a listener may remove itself while it handles the close. The
        // preventClose flag is not consulted.
        const auto current = listeners;
        for (IWindowListener *listener : current)
            listener->onWindowClose();
    }

    QStringList calls;
    QList<IWindowListener *> listeners;
    bool preventClose = false;

private:
    void record(const char *name) { calls << QString::fromLatin1(name); }
    void record(const char *name, bool value)
    {
        calls << QString::fromLatin1(name) + QLatin1Char(':') + (value ? "true" : "false");
    }
};
