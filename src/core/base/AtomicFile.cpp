#include "base/AtomicFile.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// Copies go in pieces of this size.
constexpr std::size_t kCopyChunk = 256 * 1024;

// The file beside the target; it goes away with this object unless
// committed.
class Replacement
{
public:
    explicit Replacement(const QString &target)
        : m_target(target)
        , m_file(target + QStringLiteral(".XXXXXX"))
    {
    }

    Result<> open()
    {
        if (!m_file.open())
            return error(m_file.errorString());
        return {};
    }
    QFile &file() { return m_file; }

    Result<> commit()
    {
        if (!m_file.flush())
            return error(m_file.errorString());
        const QByteArray from = QFile::encodeName(m_file.fileName());
        m_file.close();
        if (std::rename(from.constData(), QFile::encodeName(m_target).constData()) != 0)
            return error(QString::fromLocal8Bit(std::strerror(errno)));
        m_file.setAutoRemove(false);
        return {};
    }

    Failure error(const QString &reason) const
    {
        return Failure{QStringLiteral("cannot write %1: %2").arg(m_target, reason)};
    }

private:
    QString m_target;
    QTemporaryFile m_file;
};

} // namespace

namespace AtomicFile {

Result<> write(const QString &target, const QByteArray &bytes)
{
    Replacement out(target);
    if (Result<> opened = out.open(); !opened)
        return opened;
    if (out.file().write(bytes) != bytes.size())
        return out.error(out.file().errorString());
    return out.commit();
}

Result<> copy(const QString &target, QFile &in)
{
    Replacement out(target);
    if (Result<> opened = out.open(); !opened)
        return opened;
    bool copied = false;
#ifdef Q_OS_LINUX
    // Nothing has gone through either device's buffer yet, so their
    // descriptors are at the start of both files.
    for (;;) {
        const ssize_t count = ::copy_file_range(in.handle(), nullptr, out.file().handle(), nullptr, kCopyChunk, 0);
        if (count > 0) {
            copied = true;
            continue;
        }
        if (count == 0) {
            copied = true;
            break;
        }
        if (errno == EINTR)
            continue;
        // Some file systems refuse a kernel copy; before the first byte
        // moved, plain reads and writes take over.
        if (copied || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return out.error(QString::fromLocal8Bit(std::strerror(errno)));
        break;
    }
#endif
    if (!copied) {
        std::vector<char> chunk(kCopyChunk);
        for (;;) {
            const qint64 count = in.read(chunk.data(), qint64(chunk.size()));
            if (count < 0)
                return Failure{QStringLiteral("cannot read %1: %2").arg(in.fileName(), in.errorString())};
            if (count == 0)
                break;
            if (out.file().write(chunk.data(), count) != count)
                return out.error(out.file().errorString());
        }
    }
    return out.commit();
}

} // namespace AtomicFile
