#pragma once

#include <QString>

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
