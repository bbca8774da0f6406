// Writes geoip.dat and geosite.dat for the proxy core (see GeoData.h):
// geoip.dat holds one country's ranges from country database CSVs, merged
// into the fewest CIDRs, and PRIVATE; geosite.dat holds the domain lists.
//
// Usage: geodata_gen [--country CN] --csv FILE... --site CODE=FILE... OUTPUT_DIR
#include "GeoData.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace GeoData;

// Opened in binary, so line ends arrive unchanged; the readers drop '\r' themselves.
std::ifstream openInput(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return in;
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk shows in the stream state before the
    // test below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string upper(std::string text)
{
    // Taken as unsigned char because toupper is undefined for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::size_t countFamily(const std::vector<Cidr> &cidrs, Family family)
{
    return std::count_if(cidrs.begin(), cidrs.end(), [family](const Cidr &cidr) { return cidr.family == family; });
}

// Exit status 2 means a wrong command line; failures while reading or writing end with 1.
int usage(const char *program)
{
    std::fprintf(stderr, "usage: %s [--country CN] --csv FILE... --site CODE=FILE... OUTPUT_DIR\n", program);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string country = "CN";
    std::vector<std::string> csvs;
    std::vector<std::pair<std::string, std::string>> sites;
    std::string outputDir;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Each option takes one value, so further files need the option repeated. An option left
        // without a value falls through to the usage message.
        if ((argument == "--country" || argument == "--csv" || argument == "--site") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "--country") {
                // The CSV reader accepts only capital codes and compares exactly, so "cn" has to
                // become "CN" here.
                country = upper(value);
            } else if (argument == "--csv") {
                csvs.push_back(value);
            } else {
                // Splits at the first '=', so the path may contain more of them; an empty code is
                // refused.
                const auto equals = value.find('=');
                if (equals == std::string::npos || equals == 0)
                    return usage(argv[0]);
                sites.emplace_back(upper(value.substr(0, equals)), value.substr(equals + 1));
            }
        } else if (outputDir.empty() && argument.rfind("--", 0) != 0) {
            outputDir = argument;
        } else {
            return usage(argv[0]);
        }
    }
    // Site lists are optional: without any, geosite.dat is written with no entries.
    if (outputDir.empty() || csvs.empty())
        return usage(argv[0]);

    std::string file;
    try {
        // Collected over all CSVs before merging, so ranges from different files can join too.
        std::vector<Range> ranges;
        for (const std::string &csv : csvs) {
            file = csv;
            std::ifstream in = openInput(csv);
            const std::vector<Range> found = readCountryRanges(in, country);
            ranges.insert(ranges.end(), found.begin(), found.end());
        }
        std::vector<GeoSite> siteLists;
        for (const auto &[code, path] : sites) {
            file = path;
            std::ifstream in = openInput(path);
            siteLists.push_back({code, readDomainList(in)});
        }
        // From here on errors no longer concern an input; writeFile names its own path.
        file.clear();

        const std::vector<GeoIp> ipLists{{country, toCidrs(std::move(ranges))}, {"PRIVATE", privateCidrs()}};
        // Both files are written only after every input has been read and accepted, so a malformed
        // list leaves earlier output untouched. The directory must already exist.
        writeFile(outputDir + "/geoip.dat", encodeGeoIpList(ipLists));
        writeFile(outputDir + "/geosite.dat", encodeGeoSiteList(siteLists));

        // The counts are those after merging, not the number of CSV rows.
        std::printf("geoip.dat:");
        for (const GeoIp &list : ipLists)
            std::printf(" %s %zu IPv4 and %zu IPv6 CIDRs;", list.code.c_str(), countFamily(list.cidrs, Family::V4),
                        countFamily(list.cidrs, Family::V6));
        std::printf("\ngeosite.dat:");
        for (const GeoSite &list : siteLists)
            std::printf(" %s %zu rules;", list.code.c_str(), list.rules.size());
        std::printf("\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "geodata_gen: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ", error.what());
        return 1;
    }
    return 0;
}
