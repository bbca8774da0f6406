#pragma once

#include "foundation/ThreadContext.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <curl/curl.h>

#include <type_traits>
#include <utility>

// Transfers through libcurl off the event loop: each runs on a thread of this
// object's pool, and its outcome comes back on the thread that asked for it
// (the event loop, or a database worker).
class CurlJobs : public QObject
{
    Q_OBJECT

public:
    explicit CurlJobs(int threads, QObject *parent = nullptr);
    ~CurlJobs() override; // waits for transfers under way, each bounded by its time-out

    // Runs `transfer(curl)` on a pool thread. The easy handle comes set to the
    // protocols allowed ("smtp,smtps"), without signals, and with the time-out
    // for connecting and for the whole; the transfer sets the rest, performs
    // and returns what it found (the handle is null when libcurl had none to
    // give). `done` gets that on the calling thread, and never after this
    // object is gone.
    template <typename Transfer, typename Done>
    void run(const char *protocols, int timeoutSeconds, Transfer transfer, Done done)
    {
        using Outcome = std::invoke_result_t<Transfer &, CURL *>;
        QPointer<CurlJobs> self(this);
        QObject *caller = ThreadContext::current();
        m_pool.start([self, caller, protocols, timeoutSeconds, transfer = std::move(transfer),
                      done = std::move(done)]() mutable {
            CURL *curl = newHandle(protocols, timeoutSeconds);
            Outcome outcome = transfer(curl);
            if (curl)
                curl_easy_cleanup(curl);
            // The destructor waits for this job, so this object is still
            // there; the queued call runs on the asking thread, and not after
            // this object is gone.
            QMetaObject::invokeMethod(
                caller,
                [self, outcome = std::move(outcome), done = std::move(done)]() mutable {
                    if (self)
                        done(outcome);
                },
                Qt::QueuedConnection);
        });
    }

private:
    static CURL *newHandle(const char *protocols, int timeoutSeconds);

    QThreadPool m_pool;
};
