#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <curl/curl.h>

#include <type_traits>
#include <utility>

// Transfers through libcurl off the event loop: each runs on a thread of this
// object's pool, and its outcome comes back on the thread that owns it.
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
    // give). `done` gets that on this object's thread, and never after it is
    // gone.
    template <typename Transfer, typename Done>
    void run(const char *protocols, int timeoutSeconds, Transfer transfer, Done done)
    {
        using Outcome = std::invoke_result_t<Transfer &, CURL *>;
        QPointer<CurlJobs> self(this);
        m_pool.start([this, self, protocols, timeoutSeconds, transfer = std::move(transfer),
                      done = std::move(done)]() mutable {
            CURL *curl = newHandle(protocols, timeoutSeconds);
            Outcome outcome = transfer(curl);
            if (curl)
                curl_easy_cleanup(curl);
            // The destructor waits for this job, so this object is still
            // there; the queued call runs on its thread, and not after it is gone.
            QMetaObject::invokeMethod(
                this,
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
