#pragma once

#include "accounts/AccountLimits.h"
#include "foundation/Result.h"
#include "billing/BillingLimits.h"
#include "http/HttpLimits.h"
#include "mail/MailOptions.h"
#include "payments/AlipayOptions.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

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
    int databaseWorkers = 0;                       // threads with a database connection each; 0: four per core
    int maxDatabaseJobs = 0;                       // requests at the database workers at once; 0: 64 per worker
    bool reusePort = false;                        // several servers listen on one port (SO_REUSEPORT)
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
