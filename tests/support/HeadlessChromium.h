#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <unistd.h>

// Debian's Chromium, headless, on its default proxy setting (the desktop's),
// asked for one page: what it printed of the page's DOM and on its error
// stream. The page may be served from this process: its event loop keeps
// running while the browser loads.
struct HeadlessChromium {
    QByteArray dom;
    QString errors;

    static HeadlessChromium load(const QString &url, const QString &userDataDir, const QStringList &extraArguments = {})
    {
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                              QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                              QStringLiteral("--user-data-dir=") + userDataDir};
        arguments << extraArguments << QStringLiteral("--dump-dom") << url;
        // Chromium's own sandbox refuses to run as root.
        if (::geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
        QProcess browser;
        browser.start(QStringLiteral("chromium"), arguments);
        QElapsedTimer clock;
        clock.start();
        while (browser.state() != QProcess::NotRunning && clock.elapsed() < 90000)
            QTest::qWait(50);
        if (browser.state() != QProcess::NotRunning) {
            browser.kill();
            browser.waitForFinished(5000);
        }
        return {browser.readAllStandardOutput(), QString::fromUtf8(browser.readAllStandardError())};
    }
};
