#pragma once

#include "http/Envelope.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>

#include <optional>

// Replies that change only with the catalog (the line list, the packages, the
// version), kept as they go on the wire until the catalog changes. Any thread
// may look up, fill and clear it. A reply computed while the catalog changed
// under it is not kept: fill() takes the generation read before computing.
class ReplyCache
{
public:
    struct Entry {
        Reply reply;
        HttpResponse response;
    };

    // maxAgeMs bounds what a reply may show of things that age by themselves
    // (a line server that stopped reporting).
    explicit ReplyCache(qint64 maxAgeMs) : m_maxAgeMs(maxAgeMs) {}

    std::optional<Entry> find(int key) const;
    quint64 generation() const;
    void fill(int key, quint64 generation, const Entry &entry);
    void clear();

private:
    struct Kept {
        Entry entry;
        QDeadlineTimer expiry;
    };
    const qint64 m_maxAgeMs;
    mutable QMutex m_mutex;
    quint64 m_generation = 0;
    QHash<int, Kept> m_kept;
};
