/*
 * Guards the kept entries and the generation with one mutex, so fill() compares and inserts in one
 * step that no clear() can split. Expired entries read as absent until refilled or cleared.
 */
#include "http/ReplyCache.h"

std::optional<ReplyCache::Entry> ReplyCache::find(int key) const
{
    QMutexLocker lock(&m_mutex);
    const auto kept = m_kept.constFind(key);
    if (kept == m_kept.cend() || kept->expiry.hasExpired())
        return std::nullopt;
    return kept->entry;
}

quint64 ReplyCache::generation() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}

void ReplyCache::fill(int key, quint64 generation, const Entry &entry)
{
    QMutexLocker lock(&m_mutex);
    if (generation == m_generation)
        m_kept.insert(key, Kept{entry, QDeadlineTimer(m_maxAgeMs)});
}

void ReplyCache::clear()
{
    QMutexLocker lock(&m_mutex);
    ++m_generation;
    m_kept.clear();
}
