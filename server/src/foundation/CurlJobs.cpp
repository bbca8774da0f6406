/*
 * Sets up libcurl once per process, and prepares the handles for transfers on a bounded thread
 * pool.
 */
#include "foundation/CurlJobs.h"

#include <mutex>

CurlJobs::CurlJobs(int threads, QObject *parent) : QObject(parent)
{
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_pool.setMaxThreadCount(threads);
}

CurlJobs::~CurlJobs()
{
    m_pool.waitForDone();
}

CURL *CurlJobs::newHandle(const char *protocols, int timeoutSeconds)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return nullptr;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    // Without this, libcurl may use signals for time-outs, which is unsafe with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads this argument as a long.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeoutSeconds) * 1000);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutSeconds) * 1000);
    return curl;
}
