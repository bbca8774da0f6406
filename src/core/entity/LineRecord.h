#pragma once

#include "utils/http/Json.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

inline const QString kPlaceholderFlag = QStringLiteral("assets/flags/placeholder.png");

// The flag image of a line, named after the line's name, whatever its region.
// A name that would lead out of the flag folder gets the neutral flag.
inline QString flagAssetOf(const QString &lineName)
{
    if (lineName.isEmpty() || lineName.contains(QLatin1Char('/')) || lineName.contains(QLatin1Char('\\'))
        || lineName.startsWith(QLatin1Char('.')))
        return kPlaceholderFlag;
    return QStringLiteral("assets/flags/") + lineName + QStringLiteral(".png");
}

// One line (proxy server) as the backend lists it at "/ssr-line/lines". The
// tray, the line list screen and the recommended-lines panel all read lines
// through this record; none of them looks into the reply element itself.
struct LineRecord {
    qint64 id = 0;
    QString tags;       // "tags": comma-separated, as sent
    QString name;       // "lineName"
    QString region;     // "lineRegion"
    QString address;    // "ssrAddress"
    qint64 userCount = 0;
    bool faulty = false; // "status" is -1

    // The id as stored under "defLineId" and compared everywhere: decimal text.
    QString idText() const { return QString::number(id); }
    // Name, "-", region: the text stored under "defRegion" and shown by the tray.
    QString label() const { return name + QLatin1Char('-') + region; }
    // The flag image of the line, named after the line's name.
    QString flagAsset() const { return flagAssetOf(name); }

    bool operator==(const LineRecord &) const = default;

    // A record from one element of the reply's line list, or nullopt when the
    // element lacks one of "id", "tags", "lineName", "ssrAddress", "lineRegion",
    // "userCount" or carries one of another type ("id" and "userCount"
    // integers, the rest texts). "status" is optional.
    static std::optional<LineRecord> fromJson(const Json &element);
};

// The records of a reply's line list, in reply order. Elements that are not
// line records are left out and counted in one console line.
QList<LineRecord> parseLines(const std::vector<Json> &elements);

// Finds the line with the given id text, or nullptr.
const LineRecord *findLine(const QList<LineRecord> &lines, const QString &idText);
