/*
 * Parses text into address ranges and domain rules, and serialises both as protobuf bytes. In
 * between, addresses of both families are plain 128-bit integers, so merging and splitting ranges
 * is ordinary arithmetic with the family carried alongside. Country rows pass through
 * readCountryRanges, toCidrs and encodeGeoIpList; the built-in blocks join that path at toCidrs
 * after parseCidr; domain lists go from readDomainList to encodeGeoSiteList. Malformed text is
 * refused with an exception while parsing, and the merging and encoding steps check nothing again.
 */
#include "GeoData.h"

#include "base/ProtobufWire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

namespace GeoData {

namespace {

// Bits in an address, which is also the longest prefix the family allows.
unsigned width(Family family)
{
    return family == Family::V4 ? 32 : 128;
}

// The addresses of a block of 2^bits addresses above its base.
Address blockMask(unsigned bits)
{
    // Shifting a 128-bit value by 128 is undefined, so the whole IPv6 space is a case of its own.
    // 8 bits give 255; 0 bits give 0, a block of one address.
    return bits >= 128 ? ~Address(0) : (Address(1) << bits) - 1;
}

Address maxAddress(Family family)
{
    return blockMask(width(family));
}

// Tries IPv4, then IPv6; when neither fits, both outputs are left unwritten.
bool parseAddress(const std::string &text, Family &family, Address &address)
{
    unsigned char bytes[16];
    int length = 0;
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        family = Family::V4;
        length = 4;
    } else if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        family = Family::V6;
        length = 16;
    } else {
        return false;
    }
    address = 0;
    for (int i = 0; i < length; ++i)
        address = (address << 8) | bytes[i];
    return true;
}

// Reverses parseAddress: 4 or 16 bytes, most significant first, as inet_ntop needs them in
// formatCidr.
Bytes addressBytes(const Cidr &cidr)
{
    const unsigned length = width(cidr.family) / 8;
    Bytes bytes(length, '\0');
    for (unsigned i = 0; i < length; ++i)
        bytes[length - 1 - i] = static_cast<char>(static_cast<std::uint8_t>(cidr.base >> (8 * i)));
    return bytes;
}

// Returns at least one field: an empty line gives one empty field, and a trailing comma adds an
// empty last one. Quotes have no special meaning.
std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = line.find(',', start);
        // For the last field `comma` is npos, and substr cuts the oversized count at the end of
        // the line.
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

bool isCountryCode(const std::string &code)
{
    return code.size() == 2 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Refuses empty labels, so an internationalised name has to come in its ASCII (punycode) form and
// without a root dot.
bool isDomainName(std::string_view name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Strips '\r' as well, so lists with CRLF line ends read like the others.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

using ProtobufWire::putBytesField;
using ProtobufWire::putVarintField;

// Appends one entry of a GeoIPList or GeoSiteList: its code, then each item.
template <typename Item, typename Encode>
void putEntry(Bytes &list, const std::string &code, const std::vector<Item> &items, Encode encode)
{
    // A nested message is preceded by its length, so the entry is completed in its own buffer
    // before it joins the list.
    Bytes entry;
    putBytesField(entry, 1, code);
    for (const Item &item : items)
        putBytesField(entry, 2, encode(item));
    putBytesField(list, 1, entry);
}

// Appends the fewest CIDRs covering [first, last]: at each step the largest
// block that starts at `first` and ends inside the range.
void appendCidrs(std::vector<Cidr> &out, Family family, Address first, Address last)
{
    const unsigned bits = width(family);
    for (;;) {
        unsigned size = bits;
        while ((first & blockMask(size)) != 0 || last - first < blockMask(size))
            --size;
        out.push_back({family, first, bits - size});
        const Address end = first + blockMask(size);
        // Tested before stepping on: after the highest IPv6 address, end + 1 wraps to 0 and the
        // loop would start over.
        if (end == last)
            return;
        first = end + 1;
    }
}

} // namespace

InputError::InputError(int line, const std::string &problem)
    : std::runtime_error("line " + std::to_string(line) + ": " + problem)
    , m_line(line)
{
}

// A blank line or a heading row is refused too. `country` is compared exactly, so a lower-case
// code matches nothing and the result is empty.
std::vector<Range> readCountryRanges(std::istream &csv, std::string_view country)
{
    std::vector<Range> ranges;
    std::string line;
    for (int number = 1; std::getline(csv, line); ++number) {
        // Otherwise the country field of a CRLF file would be "CN\r" and fail its check.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> fields = splitFields(line);
        if (fields.size() != 3)
            throw InputError(number, "expected first,last,country but found \"" + line + "\"");
        Range range{};
        Family lastFamily{};
        if (!parseAddress(fields[0], range.family, range.first))
            throw InputError(number, "\"" + fields[0] + "\" is not an IP address");
        if (!parseAddress(fields[1], lastFamily, range.last))
            throw InputError(number, "\"" + fields[1] + "\" is not an IP address");
        if (lastFamily != range.family)
            throw InputError(number, "the range mixes IPv4 and IPv6");
        if (range.last < range.first)
            throw InputError(number, "the range ends before it starts");
        if (!isCountryCode(fields[2]))
            throw InputError(number, "\"" + fields[2] + "\" is not a two-letter country code");
        if (fields[2] == country)
            ranges.push_back(range);
    }
    // getline stops alike at the end of the file and on a failed read; without this test a broken
    // read would pass for a shorter database.
    if (csv.bad())
        throw std::runtime_error("read error");
    return ranges;
}

std::vector<Cidr> toCidrs(std::vector<Range> ranges)
{
    // Puts ranges that can join next to each other, so one pass is enough.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
        return a.family != b.family ? a.family == Family::V4 : a.first < b.first;
    });
    std::vector<Cidr> cidrs;
    for (std::size_t i = 0; i < ranges.size();) {
        // Join every following range that overlaps or touches this one.
        Range merged = ranges[i++];
        while (i < ranges.size() && ranges[i].family == merged.family
               && (merged.last == maxAddress(merged.family) || ranges[i].first <= merged.last + 1)) {
            // The next range may lie wholly inside this one, so its end must not shorten the
            // result.
            merged.last = std::max(merged.last, ranges[i].last);
            ++i;
        }
        appendCidrs(cidrs, merged.family, merged.first, merged.last);
    }
    return cidrs;
}

Cidr parseCidr(std::string_view text)
{
    const auto slash = text.find('/');
    Cidr cidr{};
    if (slash == std::string_view::npos || !parseAddress(std::string(text.substr(0, slash)), cidr.family, cidr.base))
        throw std::invalid_argument("not a CIDR: " + std::string(text));
    const std::string prefix(text.substr(slash + 1));
    // The digit test refuses signs and blanks that stoul would accept, and the length limit keeps
    // stoul from overflowing.
    if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos
        || std::stoul(prefix) > width(cidr.family))
        throw std::invalid_argument("not a CIDR: " + std::string(text));
    cidr.prefix = static_cast<unsigned>(std::stoul(prefix));
    if ((cidr.base & blockMask(width(cidr.family) - cidr.prefix)) != 0)
        throw std::invalid_argument("host bits set: " + std::string(text));
    return cidr;
}

std::string formatCidr(const Cidr &cidr)
{
    const Bytes bytes = addressBytes(cidr);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(cidr.family == Family::V4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
    return std::string(text) + "/" + std::to_string(cidr.prefix);
}

std::vector<Cidr> privateCidrs()
{
    // IANA IPv4 and IPv6 Special-Purpose Address Registries, the entries marked
    // "Globally Reachable: False" (blocks whose exceptions are reachable are
    // left out), and the multicast blocks.
    static const char *const blocks[] = {
        "0.0.0.0/8",          // this network
        "10.0.0.0/8",         // private use
        "100.64.0.0/10",      // shared address space
        "127.0.0.0/8",        // loopback
        "169.254.0.0/16",     // link local
        "172.16.0.0/12",      // private use
        "192.0.0.0/24",       // IETF protocol assignments
        "192.0.2.0/24",       // documentation (TEST-NET-1)
        "192.168.0.0/16",     // private use
        "198.18.0.0/15",      // benchmarking
        "198.51.100.0/24",    // documentation (TEST-NET-2)
        "203.0.113.0/24",     // documentation (TEST-NET-3)
        "224.0.0.0/4",        // multicast
        "240.0.0.0/4",        // reserved, and the limited broadcast address
        "::/128",             // unspecified
        "::1/128",            // loopback
        "::ffff:0:0/96",      // IPv4-mapped
        "64:ff9b:1::/48",     // IPv4-IPv6 translation, local use
        "100::/64",           // discard only
        "100:0:0:1::/64",     // dummy prefix
        "2001:2::/48",        // benchmarking
        "2001:db8::/32",      // documentation
        "3fff::/20",          // documentation
        "5f00::/16",          // segment routing SIDs
        "fc00::/7",           // unique local
        "fe80::/10",          // link local
        "ff00::/8",           // multicast
    };
    std::vector<Range> ranges;
    for (const char *block : blocks) {
        const Cidr cidr = parseCidr(block);
        ranges.push_back({cidr.family, cidr.base, cidr.base + blockMask(width(cidr.family) - cidr.prefix)});
    }
    return toCidrs(std::move(ranges));
}

std::vector<DomainRule> readDomainList(std::istream &list)
{
    std::vector<DomainRule> rules;
    std::string line;
    for (int number = 1; std::getline(list, line); ++number) {
        const std::string text = trimmed(std::string_view(line).substr(0, line.find('#')));
        if (text.empty())
            continue;
        // A bare name and "domain:" both end as Suffix. Only the first colon splits, and the value
        // is not trimmed again, so "full: a.com" is refused for its space.
        DomainRule rule{DomainType::Suffix, text};
        const auto colon = text.find(':');
        if (colon != std::string::npos) {
            const std::string kind = text.substr(0, colon);
            if (kind == "full")
                rule.type = DomainType::Full;
            else if (kind != "domain")
                throw InputError(number, "unknown rule type \"" + kind + "\"");
            rule.value = text.substr(colon + 1);
        }
        if (!isDomainName(rule.value))
            throw InputError(number, "\"" + rule.value + "\" is not a lower-case domain name");
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Codes are written as given; putting them in upper case is left to the caller.
Bytes encodeGeoIpList(const std::vector<GeoIp> &entries)
{
    Bytes list;
    for (const GeoIp &geoIp : entries)
        putEntry(list, geoIp.code, geoIp.cidrs, [](const Cidr &cidr) {
            Bytes encoded;
            putBytesField(encoded, 1, addressBytes(cidr));
            putVarintField(encoded, 2, cidr.prefix);
            return encoded;
        });
    return list;
}

Bytes encodeGeoSiteList(const std::vector<GeoSite> &entries)
{
    Bytes list;
    for (const GeoSite &geoSite : entries)
        putEntry(list, geoSite.code, geoSite.rules, [](const DomainRule &rule) {
            Bytes encoded;
            // A protobuf enum field that is absent reads as 0, which is Plain, so only the other
            // types are written.
            if (rule.type != DomainType::Plain)
                putVarintField(encoded, 1, static_cast<std::uint64_t>(rule.type));
            putBytesField(encoded, 2, rule.value);
            return encoded;
        });
    return list;
}

} // namespace GeoData
