#include "NodeAgent.h"

#include <QCoroTimer>
#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

// A report's body stays well inside the backend's 64 KiB request limit.
constexpr int kUsersPerReport = 1000;
// Longest wait between attempts while the backend is away.
constexpr int kMaxBackoffSeconds = 300;

} // namespace

NodeAgent::NodeAgent(NodeOptions options)
    : m_options(std::move(options)),
      m_state(m_options.stateDir),
      m_core(m_options.coreApi),
      m_backend(m_options.backend, m_options.nodeKey)
{
}

Result<void> NodeAgent::open()
{
    return m_state.load();
}

QCoro::Task<void> NodeAgent::run()
{
    int failures = 0;
    for (;;) {
        const bool answered = co_await round();
        failures = answered ? 0 : std::min(failures + 1, 16);
        // While the backend is away each retry waits twice as long as the last.
        const qint64 delay = std::min<qint64>(qint64(m_options.intervalSeconds) << failures,
                                              std::max(m_options.intervalSeconds, kMaxBackoffSeconds));
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::seconds(delay));
        co_await timer;
    }
}

QCoro::Task<bool> NodeAgent::round()
{
    bool answered = true;
    const Result<UserChanges> changes = co_await m_backend.fetchUsers(m_haveFullList ? m_state.version : 0);
    if (changes) {
        if (!m_coreInStep)
            rebuildCore(); // the core lost its users (restarted) or this is the start: the last list first
        applyChanges(*changes);
        m_haveFullList = m_haveFullList || changes->full;
        if (const Result<void> saved = m_state.saveUsers(); !saved)
            qWarning().noquote() << "yundo-node:" << saved.error();
    } else {
        answered = false;
        qWarning().noquote() << "yundo-node: user list not fetched, serving the last one:" << changes.error();
        if (!m_coreInStep)
            rebuildCore();
    }
    readTraffic();
    answered = co_await report() && answered;
    co_return answered;
}

void NodeAgent::applyChanges(const UserChanges &changes)
{
    if (changes.full) {
        QSet<QString> listed;
        for (const AllowedUser &user : changes.added)
            listed.insert(user.id);
        const QStringList known = m_state.users.keys();
        for (const QString &id : known) {
            if (!listed.contains(id))
                removeFromCore(id);
        }
    }
    for (const QString &id : changes.removed)
        removeFromCore(id);
    for (const AllowedUser &user : changes.added) {
        const auto known = m_state.users.constFind(user.id);
        // Already in the core with the same secrets: nothing to do, and no
        // reason to touch its open connections.
        if (known != m_state.users.cend() && known->secrets == user.secrets && m_coreInStep)
            continue;
        addToCore(user);
    }
    m_state.version = changes.version;
    if (!changes.removed.isEmpty() || !changes.added.isEmpty() || changes.full) {
        qInfo().noquote() << "yundo-node: list version" << changes.version << (changes.full ? "(full):" : ":")
                          << changes.added.size() << "added," << changes.removed.size() << "removed,"
                          << m_state.users.size() << "allowed";
    }
}

void NodeAgent::addToCore(const AllowedUser &user)
{
    m_state.users.insert(user.id, user);
    for (const InboundBinding &inbound : std::as_const(m_options.inbounds)) {
        const QString secret = user.secrets.value(inbound.protocol);
        if (secret.isEmpty())
            continue;
        // A user already there (with an older secret, or from the core's own
        // configuration) is replaced.
        (void)m_core.removeUser(inbound.tag, user.id);
        if (const Result<void> added = m_core.addUser(inbound.tag, inbound.protocol, user.id, secret); !added)
            noteCoreFailure(QStringLiteral("add %1 to %2").arg(user.id, inbound.tag), added.error());
    }
}

void NodeAgent::removeFromCore(const QString &id)
{
    m_state.users.remove(id);
    for (const InboundBinding &inbound : std::as_const(m_options.inbounds)) {
        const Result<void> removed = m_core.removeUser(inbound.tag, id);
        // A user the inbound does not hold is already where it should be.
        if (!removed && m_core.lastFailureWasUnreachable())
            noteCoreFailure(QStringLiteral("remove %1 from %2").arg(id, inbound.tag), removed.error());
    }
}

void NodeAgent::rebuildCore()
{
    m_coreInStep = true;
    for (const AllowedUser &user : std::as_const(m_state.users))
        addToCore(user);
    if (m_coreInStep)
        qInfo().noquote() << "yundo-node: core holds the" << m_state.users.size() << "users of list version"
                          << m_state.version;
}

void NodeAgent::noteCoreFailure(const QString &what, const QString &error)
{
    qWarning().noquote() << "yundo-node: core API:" << what << "failed:" << error;
    if (m_core.lastFailureWasUnreachable())
        m_coreInStep = false;
}

void NodeAgent::readTraffic()
{
    const Result<QHash<QString, UserTraffic>> traffic = m_core.takeUserTraffic();
    if (!traffic) {
        noteCoreFailure(QStringLiteral("read traffic"), traffic.error());
        m_online = 0; // nobody is carried by a core that does not answer
        return;
    }
    static const QRegularExpression accountName(QStringLiteral("^u[0-9]+$"));
    int online = 0;
    for (auto it = traffic->cbegin(); it != traffic->cend(); ++it) {
        // Only the backend's accounts are reported: a name of another shape
        // would have the backend refuse the whole report.
        if ((it->uplink == 0 && it->downlink == 0) || !accountName.match(it.key()).hasMatch())
            continue;
        ++online;
        UserTraffic &held = m_state.held[it.key()];
        held.uplink += it->uplink;
        held.downlink += it->downlink;
        // Someone the list does not allow moved traffic: a user from the
        // core's configuration file the agent never added. Cut them off too.
        if (!m_state.users.contains(it.key()) && m_coreInStep)
            removeFromCore(it.key());
    }
    m_online = online;
    if (const Result<void> saved = m_state.saveReports(); !saved)
        qWarning().noquote() << "yundo-node:" << saved.error();
}

QCoro::Task<bool> NodeAgent::report()
{
    bool frozeThisRound = false;
    for (;;) {
        if (m_state.frozen.isEmpty()) {
            if (frozeThisRound)
                break;
            // This round's counts become reports of their own, sent as they
            // are until the backend answers.
            frozeThisRound = true;
            const QStringList ids = m_state.held.keys();
            for (qsizetype start = 0; start == 0 || start < ids.size(); start += kUsersPerReport) {
                FrozenReport next{m_state.nextSequence++, m_online, {}};
                for (qsizetype i = start; i < std::min(ids.size(), start + kUsersPerReport); ++i)
                    next.users.insert(ids[i], m_state.held.value(ids[i]));
                m_state.frozen.append(next);
            }
            m_state.held.clear();
            if (const Result<void> saved = m_state.saveReports(); !saved)
                qWarning().noquote() << "yundo-node:" << saved.error();
        }
        const FrozenReport &next = m_state.frozen.first();
        const Result<void> sent = co_await m_backend.sendReport(next, m_options.intervalSeconds);
        if (!sent && !m_backend.lastFailureWasRefusal()) {
            qWarning().noquote() << "yundo-node: report" << next.sequence << "not sent, kept for later:" << sent.error();
            co_return false;
        }
        if (!sent)
            qWarning().noquote() << "yundo-node: report" << next.sequence << "refused, dropped:" << sent.error();
        m_state.frozen.removeFirst();
        if (const Result<void> saved = m_state.saveReports(); !saved)
            qWarning().noquote() << "yundo-node:" << saved.error();
    }
    co_return true;
}
