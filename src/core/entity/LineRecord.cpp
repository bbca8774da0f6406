/*
 * Turns the backend's line list into typed records and looks one up by id text. parseLines passes
 * each element to LineRecord::fromJson, which checks member types through the helpers here and
 * yields nothing on a mismatch, so one bad element costs only itself.
 */
#include "entity/LineRecord.h"

#include <QDebug>

#include <limits>

namespace {

std::optional<qint64> integerMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // Tested before the signed case because is_number_integer also holds for unsigned numbers:
    // 9223372036854775808 is one above the qint64 maximum and would otherwise turn negative.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    // A number with a fraction part ends here, even 3.0, and so does the text "3".
    return std::nullopt;
}

std::optional<QString> textMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return jsonToText(*it);
}

// "status" marks a faulty line when it is the number -1; anything else,
// or no status at all, is a working line.
bool isFaultyStatus(const Json &object)
{
    // The comparison as double accepts both -1 and -1.0; the text "-1" is no number and leaves the
    // line working.
    const auto it = object.find("status");
    return it != object.end() && it->is_number() && it->get<double>() == -1.0;
}

} // namespace

std::optional<LineRecord> LineRecord::fromJson(const Json &element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto id = integerMember(element, "id");
    const auto userCount = integerMember(element, "userCount");
    const auto tags = textMember(element, "tags");
    const auto name = textMember(element, "lineName");
    const auto region = textMember(element, "lineRegion");
    const auto address = textMember(element, "ssrAddress");
    // These test presence, not value: an id of 0 or an empty name passes.
    if (!id || !userCount || !tags || !name || !region || !address)
        return std::nullopt;
    return LineRecord{*id, *tags, *name, *region, *address, *userCount, isFaultyStatus(element)};
}

QList<LineRecord> parseLines(const std::vector<Json> &elements)
{
    QList<LineRecord> lines;
    lines.reserve(qsizetype(elements.size()));
    qsizetype skipped = 0;
    for (const Json &element : elements) {
        if (auto line = LineRecord::fromJson(element))
            lines.append(std::move(*line));
        else
            ++skipped;
    }
    if (skipped > 0)
        qDebug().noquote() << QStringLiteral("线路列表中有%1条记录格式不符，已跳过").arg(skipped);
    return lines;
}

const LineRecord *findLine(const QList<LineRecord> &lines, const QString &idText)
{
    // The first match wins when ids repeat. The pointer refers into the caller's list, so it is
    // valid only while that list lives unchanged.
    for (const LineRecord &line : lines) {
        if (line.idText() == idText)
            return &line;
    }
    return nullptr;
}
