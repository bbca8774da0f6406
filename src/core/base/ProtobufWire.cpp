/*
 * Writes protobuf fields by appending to a string, and reads them back through a cursor over a
 * byte range. A caller of Reader takes a key() first, then varint(), bytes() or skip() according
 * to its type. The reads that can run out of input all end in fail(), which also stops a loop on
 * atEnd().
 */
#include "base/ProtobufWire.h"

namespace ProtobufWire {

void putVarint(std::string &out, std::uint64_t value)
{
    // Seven bits go out at a time, lowest first, with the high bit set while more follow: 300
    // becomes AC 02.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void putKey(std::string &out, std::uint32_t field, WireType type)
{
    // Field 2 with type LengthDelimited gives 2 * 8 + 2 = 18, the single byte 12 in hex.
    putVarint(out, (static_cast<std::uint64_t>(field) << 3) | type);
}

void putVarintField(std::string &out, std::uint32_t field, std::uint64_t value)
{
    putKey(out, field, Varint);
    putVarint(out, value);
}

void putBytesField(std::string &out, std::uint32_t field, std::string_view bytes)
{
    putKey(out, field, LengthDelimited);
    putVarint(out, bytes.size());
    out.append(bytes);
}

std::nullopt_t Reader::fail()
{
    m_failed = true;
    m_position = m_bytes.size();
    return std::nullopt;
}

std::optional<Reader::Key> Reader::key()
{
    const auto tag = varint();
    if (!tag)
        return std::nullopt;
    return Key{*tag >> 3, static_cast<std::uint8_t>(*tag & 7)};
}

std::optional<std::uint64_t> Reader::varint()
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (atEnd())
            return fail();
        const auto byte = static_cast<std::uint8_t>(m_bytes[m_position++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
    }
    return fail(); // more than ten bytes
}

std::optional<std::string_view> Reader::bytes()
{
    const auto length = varint();
    // Comparing with the bytes left, not adding the length to the position, keeps a huge length
    // from overflowing.
    if (!length || *length > m_bytes.size() - m_position)
        return fail();
    // The view points into the input, which must outlive it.
    const std::string_view field = m_bytes.substr(m_position, static_cast<std::size_t>(*length));
    m_position += field.size();
    return field;
}

bool Reader::skip(std::uint8_t type)
{
    switch (type) {
    case Varint:
        return varint().has_value();
    case LengthDelimited:
        return bytes().has_value();
    case Fixed64:
    case Fixed32: {
        const std::size_t size = type == Fixed64 ? 8 : 4;
        if (m_bytes.size() - m_position < size) {
            fail();
            return false;
        }
        m_position += size;
        return true;
    }
    default: // groups and the reserved types
        fail();
        return false;
    }
}

} // namespace ProtobufWire
