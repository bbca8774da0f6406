// The geo data generator's readers on whatever a country database or a domain
// list holds: input is refused only as an InputError, and the CIDRs made of
// what was accepted are aligned, in order, apart, and cover every range read.
#include "GeoData.h"

#include <cstdint>
#include <sstream>

namespace {

using namespace GeoData;

Address lastOf(const Cidr &cidr)
{
    const unsigned hostBits = (cidr.family == Family::V4 ? 32 : 128) - cidr.prefix;
    return cidr.base | (hostBits >= 128 ? ~Address(0) : (Address(1) << hostBits) - 1);
}

bool covered(const std::vector<Cidr> &cidrs, Family family, Address address)
{
    for (const Cidr &cidr : cidrs)
        if (cidr.family == family && cidr.base <= address && address <= lastOf(cidr))
            return true;
    return false;
}

void checkCountryRanges(const std::string &text)
{
    std::istringstream csv(text);
    std::vector<Range> ranges;
    try {
        ranges = readCountryRanges(csv, "CN");
    } catch (const InputError &) {
        return;
    }
    const std::vector<Cidr> cidrs = toCidrs(ranges);
    for (std::size_t i = 0; i < cidrs.size(); ++i) {
        const Cidr &cidr = cidrs[i];
        if (parseCidr(formatCidr(cidr)) != cidr)
            __builtin_trap();
        if (i > 0 && cidrs[i - 1].family == cidr.family && lastOf(cidrs[i - 1]) >= cidr.base)
            __builtin_trap();
        if (i > 0 && cidrs[i - 1].family == Family::V6 && cidr.family == Family::V4)
            __builtin_trap();
    }
    for (const Range &range : ranges)
        if (!covered(cidrs, range.family, range.first) || !covered(cidrs, range.family, range.last))
            __builtin_trap();
    encodeGeoIpList({{"CN", cidrs}});
}

void checkDomainList(const std::string &text)
{
    std::istringstream list(text);
    try {
        encodeGeoSiteList({{"CN", readDomainList(list)}});
    } catch (const InputError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    checkCountryRanges(text);
    checkDomainList(text);
    return 0;
}
