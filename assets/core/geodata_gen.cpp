// Writes small geoip.dat and geosite.dat files in the protobuf layout the
// proxy core reads (GeoIPList and GeoSiteList of its router package):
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
//
// Usage: geodata_gen OUTPUT_DIR
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

void putVarint(Bytes &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void putLengthDelimited(Bytes &out, int field, const Bytes &payload)
{
    putVarint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
    putVarint(out, payload.size());
    out += payload;
}

void putVarintField(Bytes &out, int field, std::uint64_t value)
{
    putVarint(out, static_cast<std::uint64_t>(field) << 3);
    putVarint(out, value);
}

struct Cidr {
    const char *address;
    unsigned prefix;
};

Bytes encodeCidr(const Cidr &cidr)
{
    Bytes ip;
    unsigned char buffer[16];
    if (inet_pton(AF_INET, cidr.address, buffer) == 1)
        ip.assign(reinterpret_cast<const char *>(buffer), 4);
    else if (inet_pton(AF_INET6, cidr.address, buffer) == 1)
        ip.assign(reinterpret_cast<const char *>(buffer), 16);
    else
        throw std::runtime_error(std::string("bad address ") + cidr.address);
    Bytes out;
    putLengthDelimited(out, 1, ip);
    putVarintField(out, 2, cidr.prefix);
    return out;
}

struct Domain {
    int type;
    const char *value;
};

constexpr int kDomainSuffix = 2;
constexpr int kDomainFull = 3;

Bytes encodeDomain(const Domain &domain)
{
    Bytes out;
    if (domain.type != 0)
        putVarintField(out, 1, static_cast<std::uint64_t>(domain.type));
    putLengthDelimited(out, 2, domain.value);
    return out;
}

Bytes geoIpEntry(const char *code, const std::vector<Cidr> &cidrs)
{
    Bytes entry;
    putLengthDelimited(entry, 1, code);
    for (const Cidr &cidr : cidrs)
        putLengthDelimited(entry, 2, encodeCidr(cidr));
    return entry;
}

Bytes geoSiteEntry(const char *code, const std::vector<Domain> &domains)
{
    Bytes entry;
    putLengthDelimited(entry, 1, code);
    for (const Domain &domain : domains)
        putLengthDelimited(entry, 2, encodeDomain(domain));
    return entry;
}

Bytes geoIpList()
{
    Bytes list;
    putLengthDelimited(list, 1, geoIpEntry("CN", {
        {"1.0.1.0", 24}, {"1.0.2.0", 23}, {"1.0.8.0", 21},
        {"114.114.114.0", 24}, {"223.5.5.0", 24}, {"240e::", 20},
    }));
    putLengthDelimited(list, 1, geoIpEntry("PRIVATE", {
        {"0.0.0.0", 8}, {"10.0.0.0", 8}, {"100.64.0.0", 10}, {"127.0.0.0", 8},
        {"169.254.0.0", 16}, {"172.16.0.0", 12}, {"192.168.0.0", 16},
        {"224.0.0.0", 4}, {"240.0.0.0", 4}, {"255.255.255.255", 32},
        {"::1", 128}, {"fc00::", 7}, {"fe80::", 10},
    }));
    return list;
}

Bytes geoSiteList()
{
    Bytes list;
    putLengthDelimited(list, 1, geoSiteEntry("CN", {
        {kDomainSuffix, "cn"}, {kDomainSuffix, "baidu.com"}, {kDomainSuffix, "qq.com"},
        {kDomainSuffix, "163.com"}, {kDomainFull, "www.taobao.com"},
    }));
    putLengthDelimited(list, 1, geoSiteEntry("PRIVATE", {
        {kDomainSuffix, "lan"}, {kDomainSuffix, "local"}, {kDomainFull, "localhost"},
    }));
    return list;
}

bool writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    try {
        if (!writeFile(dir + "/geoip.dat", geoIpList()) || !writeFile(dir + "/geosite.dat", geoSiteList())) {
            std::fprintf(stderr, "geodata_gen: cannot write into %s\n", dir.c_str());
            return 1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "geodata_gen: %s\n", error.what());
        return 1;
    }
    return 0;
}
