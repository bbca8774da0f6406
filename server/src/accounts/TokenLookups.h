#pragma once

#include "accounts/AccountStore.h"

#include <QList>
#include <QObject>

#include <functional>

class DatabaseWorkers;

// The accounts behind request tokens, looked up many at a time. While as many
// look-ups run as there are database workers, tokens that come in wait, and
// the next look-up takes all that waited (up to the store's limit) in one
// statement: a busy server makes one round trip to the database for many
// requests rather than one each, which is what a database on another host
// charges for. An idle server looks a token up at once. Every look-up reads
// the store after its request came in, so a session ended before it (logout,
// a new password) is refused at once, exactly as with a statement per request.
class TokenLookups : public QObject
{
public:
    using Found = Result<std::optional<AccountRecord>>;
    // Runs on a database worker, or at once with a failure when the workers
    // are full. shared: the same look-up answered other requests too.
    using Done = std::function<void(const Found &found, bool shared)>;

    TokenLookups(const AccountStore &accounts, DatabaseWorkers &workers, const Clock &clock, QObject *parent = nullptr);

    // On the thread that made this object. False, and done never runs, when
    // too many tokens wait already.
    bool lookUp(const QString &tokenHash, Done done);

private:
    struct Waiting {
        QString tokenHash;
        Done done;
    };
    void startNext();

    const AccountStore &m_accounts;
    DatabaseWorkers &m_workers;
    const Clock &m_clock;
    QList<Waiting> m_waiting;
    int m_running = 0;
};
