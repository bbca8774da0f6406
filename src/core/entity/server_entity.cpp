/*
 * Widens a line into the line list's record and serialises it: fromLine copies the line's values
 * and fills the rest with constants, toMap lays the fields out under their keys, and toJson dumps
 * that map. The output order is the order of the assignments in toMap, because ordered_json keeps
 * insertion order where plain nlohmann::json would sort the keys.
 */
#include "entity/server_entity.h"

namespace {

nlohmann::ordered_json textList(const QStringList &items)
{
    // Made an array explicitly, so that an empty list is written as [] and not as null.
    auto list = nlohmann::ordered_json::array();
    for (const QString &item : items)
        list.push_back(item.toStdString());
    return list;
}

} // namespace

ServerEntity ServerEntity::fromLine(const LineRecord &line)
{
    // Designated initialisers must follow the declaration order of the struct, so a field moved
    // there has to move here too.
    return ServerEntity{
        .id = line.id,
        .groupId = {line.idText()},
        .parentId = 1,
        // Every comma splits, so "a,,b" has an empty item and "" is one empty item.
        .tags = line.tags.split(QLatin1Char(',')),
        .name = line.name,
        .rate = QStringLiteral("0ms"),
        .host = line.address,
        .port = 11,
        .serverPort = 11,
        .cipher = line.region,
        .show = line.userCount,
        .sort = 1,
        .createdAt = 1,
        .updatedAt = 2,
        .type = QStringLiteral("type"),
        .lastCheckAt = QString(),
    };
}

nlohmann::ordered_json ServerEntity::toMap() const
{
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    map["id"] = id;
    map["group_id"] = textList(groupId);
    map["parent_id"] = parentId;
    map["tags"] = textList(tags);
    // toStdString gives UTF-8, the encoding dump() requires of its strings.
    map["name"] = name.toStdString();
    map["rate"] = rate.toStdString();
    map["host"] = host.toStdString();
    map["port"] = port;
    map["server_port"] = serverPort;
    map["cipher"] = cipher.toStdString();
    map["show"] = show;
    map["sort"] = sort;
    map["created_at"] = createdAt;
    map["updated_at"] = updatedAt;
    map["type"] = type.toStdString();
    map["last_check_at"] = lastCheckAt.toStdString();
    return map;
}

QString ServerEntity::toJson() const
{
    return QString::fromStdString(toMap().dump());
}
