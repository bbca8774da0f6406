#pragma once

#include <QFile>
#include <QString>

// A log file capped in size: when the next line would take it past the cap,
// "name" becomes "name.1", "name.1" becomes "name.2" and so on, and the oldest
// is dropped, so at most `files` files of at most `maxBytes` each exist.
// Files are created owner-only (0600). Not thread-safe; the caller serialises.
class RotatingLogFile
{
public:
    static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
    static constexpr int kDefaultFiles = 3;

    explicit RotatingLogFile(QString path, qint64 maxBytes = kDefaultMaxBytes, int files = kDefaultFiles);

    // Appends one line (a newline is added). False when the file cannot be
    // written; the next call tries again.
    bool append(const QByteArray &line);

    QString path() const { return m_path; }

private:
    bool ensureOpen();
    void rotate();
    QString numbered(int index) const;

    QString m_path;
    qint64 m_maxBytes;
    int m_files;
    QFile m_file;
};
