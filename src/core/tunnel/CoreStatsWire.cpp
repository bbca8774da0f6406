#include "tunnel/CoreStatsWire.h"

#include <QtEndian>

namespace CoreStatsWire {

namespace {

enum WireType : quint8 { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

constexpr int kPrefixSize = 5;

void putVarint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

void putTag(QByteArray &out, quint32 field, WireType type)
{
    putVarint(out, (quint64(field) << 3) | type);
}

// Reads protobuf fields from a bounded range; every read checks the bounds
// and a failed read leaves the reader failed.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    bool atEnd() const { return m_position >= m_bytes.size(); }
    bool failed() const { return m_failed; }

    std::optional<quint64> varint()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (atEnd())
                return fail<quint64>();
            const quint8 byte = quint8(m_bytes[m_position++]);
            value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
        return fail<quint64>(); // more than ten bytes
    }

    std::optional<QByteArrayView> bytes()
    {
        const auto length = varint();
        if (!length || *length > quint64(m_bytes.size() - m_position))
            return fail<QByteArrayView>();
        const QByteArrayView field = m_bytes.sliced(m_position, qsizetype(*length));
        m_position += qsizetype(*length);
        return field;
    }

    // A field's key: its number and its wire type.
    struct Key {
        quint64 field;
        quint8 type;
    };
    std::optional<Key> key()
    {
        const auto tag = varint();
        if (!tag)
            return std::nullopt;
        return Key{*tag >> 3, quint8(*tag & 7)};
    }

    bool skip(quint8 type)
    {
        switch (type) {
        case Varint:
            return varint().has_value();
        case LengthDelimited:
            return bytes().has_value();
        case Fixed64:
        case Fixed32: {
            const qsizetype size = type == Fixed64 ? 8 : 4;
            if (m_bytes.size() - m_position < size)
                return fail<bool>().has_value();
            m_position += size;
            return true;
        }
        default: // groups and the reserved kinds
            return fail<bool>().has_value();
        }
    }

private:
    template <typename T>
    std::optional<T> fail()
    {
        m_failed = true;
        m_position = m_bytes.size();
        return std::nullopt;
    }

    QByteArrayView m_bytes;
    qsizetype m_position = 0;
    bool m_failed = false;
};

std::optional<Counter> parseStat(QByteArrayView message)
{
    Reader reader(message);
    Counter counter;
    while (!reader.atEnd()) {
        const auto key = reader.key();
        if (!key)
            return std::nullopt;
        const auto [field, type] = *key;
        if (field == 1 && type == LengthDelimited) {
            const auto name = reader.bytes();
            if (!name)
                return std::nullopt;
            counter.name = name->toByteArray();
        } else if (field == 2 && type == Varint) {
            const auto value = reader.varint();
            if (!value)
                return std::nullopt;
            counter.value = qint64(*value);
        } else if (field == 1 || field == 2 || !reader.skip(type)) {
            return std::nullopt;
        }
    }
    return counter;
}

} // namespace

QByteArray queryStatsRequest(const QByteArray &pattern)
{
    QByteArray message;
    if (!pattern.isEmpty()) {
        putTag(message, 1, LengthDelimited);
        putVarint(message, quint64(pattern.size()));
        message.append(pattern);
    }
    // reset (field 2) stays false, its default, which protobuf leaves out.
    QByteArray body(kPrefixSize, '\0');
    qToBigEndian(quint32(message.size()), body.data() + 1);
    return body + message;
}

std::optional<QList<Counter>> parseQueryStatsResponse(QByteArrayView body)
{
    if (body.size() < kPrefixSize || body[0] != '\0')
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(body.data() + 1);
    if (quint64(length) != quint64(body.size() - kPrefixSize))
        return std::nullopt;

    Reader reader(body.sliced(kPrefixSize));
    QList<Counter> counters;
    while (!reader.atEnd()) {
        const auto key = reader.key();
        if (!key)
            return std::nullopt;
        const auto [field, type] = *key;
        if (field == 1 && type == LengthDelimited) {
            const auto message = reader.bytes();
            if (!message)
                return std::nullopt;
            const auto counter = parseStat(*message);
            if (!counter)
                return std::nullopt;
            counters.append(*counter);
        } else if (field == 1 || !reader.skip(type)) {
            return std::nullopt;
        }
    }
    return counters;
}

} // namespace CoreStatsWire
