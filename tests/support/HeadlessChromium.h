#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include "TiedProcess.h"

#include <unistd.h>

// Debian's Chromium, headless, on its default proxy setting (the desktop's),
// asked for one page: what it printed of the page's DOM and on its error
// stream. The page may be served from this process: its event loop keeps
// running while the browser loads.
struct HeadlessChromium {
    QByteArray dom;
    QString errors;

    // The network error Chromium reported for the page ("net::ERR_NAME_NOT_RESOLVED"),
    // empty when it reported none (the page loaded, or the browser never ran).
    QString networkError() const
    {
        static const QRegularExpression failed(QStringLiteral("Page load failed: (net::ERR_[A-Z_]+)"));
        return failed.match(errors).captured(1);
    }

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
        tieToTestProcess(browser);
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
