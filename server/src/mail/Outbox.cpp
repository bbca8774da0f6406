/*
 * Stores one message as a text file, creating the folder when it is missing. The file takes its
 * final name only on commit, so whoever reads the folder never finds half a message.
 */
#include "mail/Outbox.h"

#include "foundation/Crypto.h"

#include <QDir>
#include <QSaveFile>

Result<void> Outbox::send(const QString &to, const QString &subject, const QString &text, const Fields &fields)
{
    QDir outbox(m_folder);
    if (!outbox.exists() && !QDir().mkpath(outbox.path()))
        return failure(QStringLiteral("cannot create the outbox"));
    QFile::setPermissions(outbox.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The random suffix of eight hex digits keeps apart messages written in the same millisecond.
    const QString name = m_clock.now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))
        + QLatin1Char('-') + QString::fromLatin1(Crypto::randomBytes(4).toHex()) + QStringLiteral(".txt");
    QSaveFile file(outbox.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    // Set before any text is written, so the contents are never readable under wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString message = QStringLiteral("To: %1\nSubject: %2\n").arg(to, subject);
    for (const auto &[field, value] : fields)
        message += field + QStringLiteral(": ") + value + QLatin1Char('\n');
    message += QLatin1Char('\n') + text;
    file.write(message.toUtf8());
    // Also fails when the write above failed, which is why that result is not checked separately.
    if (!file.commit())
        return failure(file.errorString());
    return {};
}
