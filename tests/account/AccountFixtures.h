#pragma once

#include "Accessibility.h"

#include "RecordingServices.h"
#include "TestSettings.h"

#include "CallFeedback.h"
#include "utils/AppCommon.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"
#include "utils/http/HttpUtils.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QAccessibleActionInterface>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// What the account suites share: recording facilities (the toast also
// dismissed when a backend call ends, as the application does), fresh settings for every case, and pressing and
// naming controls through the accessibility interface, as a screen reader does.
class AccountTestBed : public RecordingServices
{
public:
    void setUp()
    {
        m_feedback = std::make_unique<CallFeedback>(toast);
        useTestSettings(dir.filePath(QStringLiteral("setup.ini")));
    }
    void tearDown()
    {
        m_feedback.reset();
        SettingsStore::setInstance(nullptr);
    }

    void reset()
    {
        ++m_case;
        useTestSettings(dir.filePath(QStringLiteral("prefs-%1.ini").arg(m_case)));
        HttpUtils::resetForTesting();
        toast.calls.clear();
        navigator.clear();
        dialogs = ScriptedDialogs();
        opener.requested.clear();
    }

    static void signIn(const QString &token)
    {
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, token));
    }

    static QString accessibleName(QWidget *widget)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    // The press action of the button's accessible interface, once the click
    // it makes has happened; false when there is none.
    static bool pressAccessibly(QAbstractButton *button)
    {
        return Accessibility::press(QAccessible::queryAccessibleInterface(button));
    }

    QTemporaryDir dir;

private:
    std::unique_ptr<CallFeedback> m_feedback;
    int m_case = 0;
};

// Shows the page as the only content of a fresh main window.
inline bool showInWindow(std::unique_ptr<QMainWindow> &window, QWidget *page, QSize size)
{
    window = std::make_unique<QMainWindow>();
    window->setCentralWidget(page);
    window->resize(size);
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
}

// A double click as the window system delivers it: a click, then a second
// press that arrives as a double click, and its release.
inline void doubleClick(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

// Finds a named child or fails the test.
template <typename T = QWidget>
T *child(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}
