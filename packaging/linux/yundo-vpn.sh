#!/bin/sh
# Starts the client installed in ../lib/yundo-vpn, where it finds its assets.
lib=$(readlink -f "$(dirname "$(readlink -f "$0")")/../lib/yundo-vpn")
exec "$lib/yundo-vpn" "$@"
