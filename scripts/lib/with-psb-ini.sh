#!/usr/bin/env bash
# Writes psb_Corvit.ini into the current folder, naming the run's first TCP
# simulator (ORL_TCP_HOST_1, ORL_TCP_PORT_1, set by run-test.sh), then runs
# the command. The bridge library reads it from the client's folder.
#   with-psb-ini.sh PROGRAM ARGS
set -eu
printf '[Simulator]\r\nHost=%s\r\nPort=%s\r\n' "${ORL_TCP_HOST_1:?}" "${ORL_TCP_PORT_1:?}" >psb_Corvit.ini
exec "$@"
