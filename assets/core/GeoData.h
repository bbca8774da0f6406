#pragma once

// The geo data files the proxy core reads, built from a country database and
// domain lists. The files are protobuf messages of the core's router package:
//
//   GeoIPList   { repeated GeoIP entry = 1; }
//   GeoIP       { string country_code = 1; repeated CIDR cidr = 2; }
//   CIDR        { bytes ip = 1; uint32 prefix = 2; }
//   GeoSiteList { repeated GeoSite entry = 1; }
//   GeoSite     { string country_code = 1; repeated Domain domain = 2; }
//   Domain      { Type type = 1; string value = 2; }   Type: Plain 0, Regex 1, Domain 2, Full 3
//
// The core finds a list by scanning for its code as the first field of each
// entry, upper case, so codes are written first and in upper case.
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace GeoData {

using Bytes = std::string;
// An IPv4 address is held in the low 32 bits.
using Address = unsigned __int128;

enum class Family { V4, V6 };

// An inclusive range of addresses of one family.
struct Range {
    Family family;
    Address first;
    Address last;
};

struct Cidr {
    Family family;
    Address base;
    unsigned prefix;

    bool operator==(const Cidr &) const = default;
};

// Input the generator refuses, with the number of the line it came from.
class InputError : public std::runtime_error
{
public:
    InputError(int line, const std::string &problem);
    int line() const { return m_line; }

private:
    int m_line;
};

// The ranges of one country in a country database CSV: rows "first,last,CC"
// of IPv4 or IPv6 addresses, first <= last, CC two capital letters. Every row
// is checked, whatever its country; the first malformed one is refused.
std::vector<Range> readCountryRanges(std::istream &csv, std::string_view country);

// The fewest CIDRs that cover exactly the union of the ranges: IPv4 first,
// each family in address order.
std::vector<Cidr> toCidrs(std::vector<Range> ranges);

// "192.168.0.0/16" or "fc00::/7"; throws std::invalid_argument otherwise.
Cidr parseCidr(std::string_view text);
std::string formatCidr(const Cidr &cidr);

// The special-purpose addresses of the IANA registries that are not globally
// reachable (private, loopback, link-local, shared, documentation,
// benchmarking, reserved), and multicast.
std::vector<Cidr> privateCidrs();

enum class DomainType { Plain = 0, Regex = 1, Suffix = 2, Full = 3 };

struct DomainRule {
    DomainType type;
    std::string value;

    bool operator==(const DomainRule &) const = default;
};

// A domain list: one rule a line, "NAME" or "domain:NAME" for the name and
// every name below it, "full:NAME" for the name alone. Names are lower case
// letters, digits, hyphens and dots. '#' starts a comment; blank lines are
// skipped.
std::vector<DomainRule> readDomainList(std::istream &list);

struct GeoIp {
    std::string code;
    std::vector<Cidr> cidrs;
};

struct GeoSite {
    std::string code;
    std::vector<DomainRule> rules;
};

Bytes encodeGeoIpList(const std::vector<GeoIp> &entries);
Bytes encodeGeoSiteList(const std::vector<GeoSite> &entries);

} // namespace GeoData
