#pragma once

#include "entity/LineRecord.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// A line as the line list screen keeps it. Beside the five values the screen
// reads (id, name, host, region in `cipher`, user count in `show`), the record
// carries constant fields with fixed values so that its map form is stable.
struct ServerEntity {
    qint64 id;
    QStringList groupId;
    qint64 parentId;
    QStringList tags;
    QString name;
    QString rate;
    QString host;
    qint64 port;
    qint64 serverPort;
    QString cipher;
    qint64 show;
    qint64 sort;
    qint64 createdAt;
    qint64 updatedAt;
    QString type;
    QString lastCheckAt;

    bool operator==(const ServerEntity &) const = default;

    // The record of a line of the backend's list.
    static ServerEntity fromLine(const LineRecord &line);

    // The sixteen fields under their map keys, in declaration order.
    nlohmann::ordered_json toMap() const;
    // The JSON text of toMap().
    QString toJson() const;
};
