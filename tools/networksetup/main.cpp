// networksetup: a stand-in for the macOS tool of the same name, for Linux.
//
// It answers the proxy commands the client uses with what the macOS tool
// prints, byte for byte, and keeps a few network services and their proxy
// settings in a JSON file: the file named by NETWORKSETUP_STATE, or
// $XDG_STATE_HOME/yundo-vpn/networksetup.json (~/.local/state when unset).
// Without a file the services are "Wi-Fi" and "USB 10/100/1000 LAN" (enabled)
// and "Bluetooth PAN" (disabled).
//
// State file:
//   {"services": [{"name": "Wi-Fi", "enabled": true,
//                  "socks":     {"enabled": false, "server": "", "port": 0},
//                  "web":       {...}, "secureweb": {...},
//                  "autoproxy": {"enabled": false, "url": ""},
//                  "autodiscovery": false}, ...]}
//
// Every command holds an flock(2) on "<state>.lock" while it reads and writes,
// and the state is replaced by rename, so concurrent calls never lose or
// corrupt a change.
//
// The client runs this program several times per connect, so it is plain
// C++ without Qt: loading QtCore alone used to cost more than the work.
// Arguments are bytes (UTF-8 names pass through untouched); command names and
// the words on, off and empty are matched without regard to ASCII case.
#include "BasicResult.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr int kExitOk = 0;
constexpr int kExitInvalid = 4;
// Older macOS releases report a missing service with 8, newer ones with 0.
constexpr int kExitNotFound = 8;
constexpr int kExitStateError = 1;

constexpr std::string_view kInvalidParameters = "** Error: The parameters were not valid.\n";
constexpr std::string_view kNotFound = "** Error: Unable to find item in network database.\n";

void print(std::FILE *stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text)
{
    std::string lowered(text);
    for (char &c : lowered)
        c = lowerAscii(c);
    return lowered;
}

bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    return lowerAscii(text) == word;
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homePath()
{
    std::string home = environment("HOME");
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home.empty() ? std::string("/") : home;
}

std::string statePath()
{
    std::string configured = environment("NETWORKSETUP_STATE");
    if (!configured.empty())
        return configured;
    std::string base = environment("XDG_STATE_HOME");
    if (base.empty())
        base = homePath() + "/.local/state";
    return base + "/yundo-vpn/networksetup.json";
}

void makeFolderOf(const std::string &path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ignored; // a missing folder shows up as the lock failing
    if (!folder.empty())
        std::filesystem::create_directories(folder, ignored);
}

// Locked until the process ends. The lock file stays: removing it would let a
// waiting call and a new one lock two different files.
bool lockState(const std::string &path)
{
    const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    return true;
}

// Values are read leniently, as the earlier Qt version read them: a
// missing or mistyped value reads as the fallback.
const Json &member(const Json &object, const char *key)
{
    static const Json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

bool boolOf(const Json &value, bool fallback = false)
{
    return value.is_boolean() ? value.get<bool>() : fallback;
}

std::string textOf(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The number when it is a whole number that fits an int, otherwise 0.
int intOf(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(INT_MAX) ? static_cast<int>(n) : 0;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : 0;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return d >= INT_MIN && d <= INT_MAX && std::trunc(d) == d ? static_cast<int>(d) : 0;
    }
    return 0;
}

Json objectOf(const Json &value)
{
    return value.is_object() ? value : Json::object();
}

Json emptyProxy()
{
    return {{"enabled", false}, {"server", ""}, {"port", 0}};
}

Json newService(const char *name, bool enabled)
{
    return {
        {"name", name},
        {"enabled", enabled},
        {"socks", emptyProxy()},
        {"web", emptyProxy()},
        {"secureweb", emptyProxy()},
        {"autoproxy", {{"enabled", false}, {"url", ""}}},
        {"autodiscovery", false},
    };
}

Json defaultServices()
{
    return Json::array({
        newService("Wi-Fi", true),
        newService("USB 10/100/1000 LAN", true),
        newService("Bluetooth PAN", false),
    });
}

std::string systemError()
{
    return std::strerror(errno);
}

// The services in the state file, the defaults when there is none yet, or why
// the file cannot be read.
template <typename T = void>
using Result = BasicResult<T, std::string>;
using Failure = BasicFailure<std::string>;

Result<Json> loadServices(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return defaultServices();
        return Failure{systemError()};
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Failure failed{systemError()};
            ::close(fd);
            return failed;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);

    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error &error) {
        // what() starts with the library's own tag, "[json.exception.parse_error.101] ".
        const std::string_view message = error.what();
        const size_t tagEnd = message.find("] ");
        return Failure{std::string(tagEnd == std::string_view::npos ? message : message.substr(tagEnd + 2))};
    }
    Json services = member(document, "services");
    if (!services.is_array())
        return Failure{"no service list"};
    return services;
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Creates a file of a new name beside the state, with the given mode less
// the umask, as open(2) applies it: the umask is never read or changed.
int createBeside(const std::string &path, mode_t mode, std::string &created)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(random()));
        created = path + suffix;
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes a new file beside the state and renames it over the state, so a
// reader sees the old or the new file, never a part. The new file keeps the
// state file's permissions; a first state file gets a new file's usual mode.
Result<> saveServices(const std::string &path, const Json &services)
{
    makeFolderOf(path);
    Json document = Json::object();
    document["services"] = services;
    // Names and hosts come from the command line and may be invalid UTF-8.
    const std::string text = document.dump(4, ' ', false, Json::error_handler_t::replace) + '\n';

    struct stat existing;
    const bool replacing = ::stat(path.c_str(), &existing) == 0;
    std::string temporary;
    const int fd = createBeside(path, replacing ? 0600 : 0666, temporary);
    if (fd < 0)
        return Failure{systemError()};
    const bool written = (!replacing || ::fchmod(fd, existing.st_mode & 07777) == 0) && writeAll(fd, text);
    std::string error = written ? std::string() : systemError();
    if (::close(fd) != 0 && error.empty())
        error = systemError();
    if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = systemError();
    if (error.empty())
        return {};
    ::unlink(temporary.c_str());
    return Failure{error};
}

int indexOf(const Json &services, const std::string &name)
{
    for (size_t i = 0; i < services.size(); ++i) {
        if (textOf(member(services[i], "name")) == name)
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<bool> parseSwitch(std::string_view text)
{
    if (equalsIgnoringCase(text, "on"))
        return true;
    if (equalsIgnoringCase(text, "off"))
        return false;
    return std::nullopt;
}

bool isEmptyWord(std::string_view text)
{
    return equalsIgnoringCase(text, "empty");
}

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal number with an optional sign, white space around it allowed.
std::optional<long> parseNumber(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value > 100000) // beyond any port; stops before an overflow
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

const char *proxyKey(std::string_view command)
{
    if (command.find("securewebproxy") != std::string_view::npos)
        return "secureweb";
    if (command.find("webproxy") != std::string_view::npos)
        return "web";
    return "socks";
}

std::string printProxy(const Json &proxy)
{
    return "Enabled: " + std::string(boolOf(member(proxy, "enabled")) ? "Yes" : "No")
        + "\nServer: " + textOf(member(proxy, "server"))
        + "\nPort: " + std::to_string(intOf(member(proxy, "port")))
        + "\nAuthenticated Proxy Enabled: 0\n";
}

int usage()
{
    print(stderr, "Usage: networksetup -listallnetworkservices\n"
                  "       networksetup -get{socksfirewall,web,secureweb}proxy SERVICE\n"
                  "       networksetup -set{socksfirewall,web,secureweb}proxy SERVICE HOST PORT\n"
                  "       networksetup -set{socksfirewall,web,secureweb}proxystate SERVICE on|off\n"
                  "       networksetup -setsocksfirewallactive SERVICE on|off\n"
                  "       networksetup -setautoproxystate|-setproxyautodiscovery SERVICE on|off\n"
                  "       networksetup -getautoproxyurl|-getproxyautodiscovery SERVICE\n"
                  "       networksetup -setnetworkserviceenabled SERVICE on|off\n"
                  "       networksetup -getnetworkserviceenabled SERVICE\n");
    return kExitInvalid;
}

int invalidParameters()
{
    print(stdout, kInvalidParameters);
    return kExitInvalid;
}

// One command against the loaded services. Returns the exit code; sets
// *changed when the services must be written back.
int execute(const std::vector<std::string> &args, Json &services, bool *changed)
{
    const std::string command = lowerAscii(args.at(0));

    if (command == "-listallnetworkservices") {
        std::string text = "An asterisk (*) denotes that a network service is disabled.\n";
        for (const Json &service : services) {
            if (!boolOf(member(service, "enabled"), true))
                text += '*';
            text += textOf(member(service, "name")) + '\n';
        }
        print(stdout, text);
        return kExitOk;
    }

    struct Shape {
        std::string_view name;
        size_t arguments; // after the command, the service included
        bool serviceCommand; // reports an unknown name as "not a recognized network service"
    };
    static constexpr Shape shapes[] = {
        {"-getsocksfirewallproxy", 1, false},    {"-getwebproxy", 1, false},
        {"-getsecurewebproxy", 1, false},        {"-setsocksfirewallproxy", 3, false},
        {"-setwebproxy", 3, false},              {"-setsecurewebproxy", 3, false},
        {"-setsocksfirewallproxystate", 2, false}, {"-setsocksfirewallactive", 2, false},
        {"-setwebproxystate", 2, false},         {"-setsecurewebproxystate", 2, false},
        {"-setautoproxystate", 2, false},        {"-getautoproxyurl", 1, false},
        {"-setproxyautodiscovery", 2, false},    {"-getproxyautodiscovery", 1, false},
        {"-setnetworkserviceenabled", 2, true},  {"-getnetworkserviceenabled", 1, true},
    };
    const Shape *shape = nullptr;
    for (const Shape &candidate : shapes) {
        if (command == candidate.name)
            shape = &candidate;
    }
    if (!shape)
        return usage();

    // The set-proxy commands also take "authenticated USER PASSWORD".
    const size_t given = args.size() - 1;
    const bool setsProxy = command.starts_with("-set") && command.ends_with("proxy");
    if (given < shape->arguments || (given > shape->arguments && !(setsProxy && given == shape->arguments + 3)))
        return invalidParameters();
    const std::string &name = args.at(1);
    if (name.empty())
        return invalidParameters();
    const int index = indexOf(services, name);
    if (index < 0) {
        if (shape->serviceCommand) {
            print(stdout, name + " is not a recognized network service.\n" + std::string(kInvalidParameters));
            return kExitInvalid;
        }
        print(stdout, kNotFound);
        return kExitNotFound;
    }
    Json &service = services[static_cast<size_t>(index)];

    if (command == "-getnetworkserviceenabled") {
        print(stdout, boolOf(member(service, "enabled"), true) ? "Enabled\n" : "Disabled\n");
        return kExitOk;
    }
    if (command == "-getautoproxyurl") {
        const Json &autoProxy = member(service, "autoproxy");
        const std::string url = textOf(member(autoProxy, "url"));
        print(stdout, "URL: " + (url.empty() ? std::string("(null)") : url) + "\nEnabled: "
                          + (boolOf(member(autoProxy, "enabled")) ? "Yes" : "No") + '\n');
        return kExitOk;
    }
    if (command == "-getproxyautodiscovery") {
        print(stdout, std::string("Auto Proxy Discovery: ") + (boolOf(member(service, "autodiscovery")) ? "On" : "Off")
                          + '\n');
        return kExitOk;
    }
    if (command.starts_with("-get")) {
        print(stdout, printProxy(member(service, proxyKey(command))));
        return kExitOk;
    }

    if (setsProxy) {
        const std::string host = isEmptyWord(args.at(2)) ? std::string() : args.at(2);
        const std::optional<long> port = isEmptyWord(args.at(3)) ? 0L : parseNumber(args.at(3));
        if (!port || *port < 0 || *port > 65535)
            return invalidParameters();
        // As on macOS, setting the proxy also switches it on.
        service[proxyKey(command)] = {{"enabled", true}, {"server", host}, {"port", *port}};
    } else {
        const std::optional<bool> on = parseSwitch(args.at(2));
        if (!on)
            return invalidParameters();
        if (command == "-setnetworkserviceenabled") {
            service["enabled"] = *on;
        } else if (command == "-setproxyautodiscovery") {
            service["autodiscovery"] = *on;
        } else {
            const char *key = command == "-setautoproxystate" ? "autoproxy" : proxyKey(command);
            Json setting = objectOf(member(service, key));
            setting["enabled"] = *on;
            service[key] = std::move(setting);
        }
    }
    *changed = true;
    return kExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();

    const std::string path = statePath();
    makeFolderOf(path);
    if (!lockState(path)) {
        print(stderr, "networksetup: cannot lock " + path + '\n');
        return kExitStateError;
    }

    Result<Json> services = loadServices(path);
    if (!services) {
        print(stderr, "networksetup: cannot read " + path + ": " + services.error() + '\n');
        return kExitStateError;
    }
    bool changed = false;
    const int code = execute(args, services.value(), &changed);
    if (changed) {
        if (const Result<> saved = saveServices(path, services.value()); !saved) {
            print(stderr, "networksetup: cannot write " + path + ": " + saved.error() + '\n');
            return kExitStateError;
        }
    }
    std::fflush(stdout);
    return code;
}
