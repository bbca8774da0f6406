#pragma once

#include "BasicResult.h"

#include <QString>

// A rule of the policy that a configuration broke, and where.
struct ConfigBreach {
    QString rule;  // the rule's short name, e.g. "inbound-loopback"
    QString where; // the place in the document, e.g. "inbounds[1].listen"; never a value that could be a secret
    QString why;   // what the rule asks, in the console's language

    // One line for the console: rule, place and reason.
    QString describe() const;
};

// What a proxy-core configuration from the backend may ask of this machine,
// checked before the core runs it. The backend chooses where traffic goes
// (outbounds, routing, DNS); it does not choose what the core opens or
// touches here:
// - listeners: one SOCKS inbound on the proxy port and, optionally, the
//   statistics API's dokodemo-door inbound, both on a loopback address, with
//   no stream settings or port allocation of their own;
// - the API offers the statistics service and nothing else;
// - no file the core would write or read outside its folder: no log files,
//   no certificate or key files, no unix sockets, no "ext:" geo files;
// - no section beyond the ones the client's configurations use, so reverse
//   proxies, the browser forwarder, the observatory and the legacy
//   inbound/outbound forms are refused with everything else unknown.
// The core reads JSON keys without regard to case and keeps the last of
// duplicate keys: keys are matched exactly here, and a key given twice (in
// any case) is refused, so the core can never read what was not checked.
namespace CoreConfigPolicy {

BasicResult<void, ConfigBreach> check(const QString &config, quint16 proxyPort);

} // namespace CoreConfigPolicy
