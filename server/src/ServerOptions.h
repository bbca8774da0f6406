#pragma once

#include "HttpMessage.h"
#include "Mailer.h"
#include "Result.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the account routes allow, and how often.
struct AccountLimits {
    int tokenLifetimeDays = 30;
    int trialDays = 3;
    QString resetPassword = QStringLiteral("907381");
    int codeIntervalSeconds = 60;                  // one e-mail code per address per interval
    int codeLifetimeSeconds = 600;
    int codeMaxAttempts = 5;                       // wrong guesses at one code from one source
    int codeMaxAttemptsOverall = 20;               // wrong guesses at one code from all sources; then it is spent
    int codeMailsPerAddress = 5;                   // e-mail codes per address per day
    int loginFailuresBeforeDelay = 5;              // per account and source, then locked for longer each time
    int sourceFailuresBeforeDelay = 30;            // per source, over all accounts
    int codeMailsPerSource = 30;                   // e-mail codes per source per throttle window
    int codeMailsOverall = 200;                    // e-mail codes of all senders per throttle window
    int codeChecksPerSource = 20;                  // wrong codes per source per throttle window
    int resetsPerSource = 20;                      // reset requests per source per throttle window
    int resetsPerAccountAndSource = 10;            // reset requests per account and source per hour
    int resetsPerAccount = 3;                      // granted resets (each mails the owner) per account per day
    int resetLifetimeSeconds = 24 * 3600;          // how long a reset and its mailed link stay usable
    int throttleWindowSeconds = 600;
    int keepTokens = 10;                           // live tokens per account; older ones end
};

// What the billing routes allow.
struct BillingLimits {
    int orderLifetimeSeconds = 24 * 3600;          // an unpaid order expires, and is purged, after this
    int openOrdersPerAccount = 5;                  // unpaid, unexpired orders of one account
    double trafficTotalGb = 200;                   // unless the seed sets trafficTotalGB
    bool demoPayments = false;                     // the payment page's button marks orders paid, with no payment
};

// Alipay's computer-website payment, when an application id is set. The keys
// are the files' contents, read at start; they are never logged.
struct AlipayOptions {
    QString gatewayUrl = QStringLiteral("https://openapi.alipay.com/gateway.do");
    QString appId;                                 // empty: no Alipay
    QString sellerId;                              // the merchant's id, which a notification's seller_id must be
    QByteArray privateKey;                         // the application's private key (PEM or base64 DER)
    QByteArray alipayPublicKey;                    // Alipay's public key, for notifications and replies
    int timeoutSeconds = 10;                       // for one trade query
    bool enabled() const { return !appId.isEmpty(); }
};

// How the server runs.
struct ServerOptions {
    QString dataDir;                               // holds server.sqlite, server.key and outbox/
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = 18199;
    QString publicUrl;                             // base of payment page addresses; empty: the listen address
    QByteArray secret;                             // keys the stored hashes of codes and throttle keys
    QList<QPair<QHostAddress, int>> trustedProxies; // peers whose X-Forwarded-For / X-Real-IP name the source
    AccountLimits accounts;
    int passwordWorkers = 0;                       // threads hashing passwords; 0: one less than the cores
    int maxPasswordJobs = 0;                       // hashing jobs running or waiting; 0: four per worker
    BillingLimits billing;
    AlipayOptions alipay;
    MailOptions mail;
    HttpLimits limits;
};

// The command line: what to do, and the options to do it with.
struct CommandLine {
    enum class Task {
        Serve, AddAdmin, AddUser, WriteLineServers,
        // the catalog, on the database of a running installation
        ListLines, PutLine, RetireLine, OrderLines, ListPackages, PutPackage, RetirePackage, OrderPackages, ImportSeed,
        // line servers' nodes and accounts' time
        AddNode, ListNodes, RotateNodeKey, EndAccountTime
    };
    Task task = Task::Serve;
    QString taskArgument;                          // the e-mail address, output folder, file, id or ids
    QString nodeLines;                             // --add-node's line ids
    int lineApiPort = 0;                           // --write-line-servers: API of line N at this + N; 0: none
    ServerOptions server;
    QString database;                              // a SQLite file or a postgresql:// address
    QString seedFile;
    QString logFile;                               // empty: standard error
    qint64 logMaxBytes = 10240 * 1024;
};

// Reads the arguments (the program name first). --help prints the help and ends the process.
Result<CommandLine> parseCommandLine(const QStringList &arguments);
