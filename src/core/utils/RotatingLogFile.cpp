#include "utils/RotatingLogFile.h"

#include <utility>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

RotatingLogFile::RotatingLogFile(QString path, qint64 maxBytes, int files)
    : m_path(std::move(path))
    , m_maxBytes(maxBytes)
    , m_files(qMax(1, files))
{
}

bool RotatingLogFile::append(const QByteArray &line)
{
    // A line longer than the cap is cut so that no file exceeds it.
    const QByteArray bytes = line.left(m_maxBytes - 1) + '\n';
    if (!ensureOpen())
        return false;
    if (m_file.size() > 0 && m_file.size() + bytes.size() > m_maxBytes) {
        rotate();
        if (!ensureOpen())
            return false;
    }
    if (m_file.write(bytes) == bytes.size())
        return true;
    m_file.close();
    return false;
}

bool RotatingLogFile::ensureOpen()
{
    if (m_file.isOpen())
        return true;
    m_file.setFileName(m_path);
    // Unbuffered: every line is on disk when append returns, also when the
    // process ends abruptly right after.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, kOwnerOnly))
        return false;
    // A file left by an older build may carry a wider mode.
    if (m_file.permissions() != kOwnerOnly && !m_file.setPermissions(kOwnerOnly)) {
        m_file.close();
        return false;
    }
    return true;
}

void RotatingLogFile::rotate()
{
    m_file.close();
    QFile::remove(numbered(m_files - 1));
    for (int index = m_files - 2; index >= 0; --index)
        QFile::rename(numbered(index), numbered(index + 1));
}

QString RotatingLogFile::numbered(int index) const
{
    return index == 0 ? m_path : m_path + QLatin1Char('.') + QString::number(index);
}
