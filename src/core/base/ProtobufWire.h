#pragma once

// Protobuf's wire format, the little of it that hand-written messages need:
// varints, keys, length-delimited fields on the way out; a bounded reader on
// the way in. Free of Qt, so that the build's own generators can use it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ProtobufWire {

enum WireType : std::uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

void putVarint(std::string &out, std::uint64_t value);
void putKey(std::string &out, std::uint32_t field, WireType type);
// A varint field; a value of zero is written too (callers leave defaults out).
void putVarintField(std::string &out, std::uint32_t field, std::uint64_t value);
// A string, bytes or embedded message field.
void putBytesField(std::string &out, std::uint32_t field, std::string_view bytes);

// Reads the fields of one message from a bounded range. Every read checks the
// bounds; a failed read leaves the reader failed and at its end, so a caller
// may test once after its loop.
class Reader
{
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    struct Key {
        std::uint64_t field;
        std::uint8_t type;
    };

    bool atEnd() const { return m_position >= m_bytes.size(); }
    bool failed() const { return m_failed; }

    std::optional<Key> key();
    // At most ten bytes, as protobuf allows.
    std::optional<std::uint64_t> varint();
    // The payload of a length-delimited field, inside the range read.
    std::optional<std::string_view> bytes();
    // Steps over a field of this wire type; groups and the reserved types fail.
    bool skip(std::uint8_t type);

private:
    std::nullopt_t fail();

    std::string_view m_bytes;
    std::size_t m_position = 0;
    bool m_failed = false;
};

} // namespace ProtobufWire
