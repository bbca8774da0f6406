#!/bin/sh
# Starts the client installed in ../lib/yundo-vpn. The client sets the SOCKS
# proxy with "networksetup", found through PATH; on Linux that is the
# stand-in installed beside it, looked for after everything else on PATH.
lib=$(readlink -f "$(dirname "$(readlink -f "$0")")/../lib/yundo-vpn")
PATH="${PATH:+$PATH:}$lib"
export PATH
exec "$lib/yundo-vpn" "$@"
