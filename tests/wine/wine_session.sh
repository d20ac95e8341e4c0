#!/bin/sh
# One wine session for a whole test run: "start" makes the prefix (once) and
# keeps one wineserver alive, so that each program start under wine is warm;
# "stop" ends the server and every process of the prefix.
#
# Takes WINEPREFIX (and WINESERVER / WINE, the commands) from the environment.
set -eu

: "${WINEPREFIX:?WINEPREFIX must be set}"
WINE=${WINE:-wine}
WINESERVER=${WINESERVER:-wineserver}
export WINEPREFIX
export WINEDEBUG=-all
# No menu entries, no Mono or Gecko installers while the prefix is made.
export WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=d"

case "${1:-}" in
start)
    # The code pages 1251 and 866 that the Russian texts need come from the
    # Russian locale.
    if ! locale -a 2>/dev/null | grep -qiE '^ru_RU\.utf-?8$'; then
        echo "The locale ru_RU.UTF-8 is not available; generate it first" \
             "(Debian: enable it in /etc/locale.gen and run locale-gen)."
        exit 1
    fi
    export LC_ALL=ru_RU.UTF-8
    mkdir -p "$WINEPREFIX"
    # The server and the processes that wine starts for the prefix outlive
    # this script: none of them may hold on to its output, or the test
    # driver would wait for them.
    log="$WINEPREFIX/session.log"
    : >"$log"
    # A server left over from an interrupted run is replaced.
    "$WINESERVER" -k </dev/null >>"$log" 2>&1 || true
    # A new prefix is made by a server of its own, which is let end with
    # all of its processes: after the making, a server that was up before
    # it holds the prefix's services twice, and then every program start in
    # a console window of its own waits seconds for them.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Making the wine prefix $WINEPREFIX"
        "$WINE" wineboot --init </dev/null >>"$log" 2>&1
        "$WINESERVER" -w </dev/null >>"$log" 2>&1
    fi
    # Kept alive between program starts; "stop" ends it, and should the run
    # be cut short it ends by itself five minutes after the last program.
    "$WINESERVER" -p300 </dev/null >>"$log" 2>&1
    # The prefix is up once a program runs in it.
    "$WINE" cmd /c exit 0 </dev/null >>"$log" 2>&1
    echo "wine session started in $WINEPREFIX"
    ;;
stop)
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    echo "wine session stopped"
    ;;
*)
    echo "usage: wine_session.sh start|stop"
    exit 2
    ;;
esac
