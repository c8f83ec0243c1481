# Sourced by the scripts that run Windows programs: wine, headless, in the wine
# prefix of build/windows, its server up until the sourcing script exits.
export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# The wine server and its helper processes keep the standard streams of the program
# that started them, and would hold a caller's pipes open (CTest's, a command
# substitution's): start them here, on /dev/null, and keep the server up until the
# script is done.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 </dev/null || true
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 </dev/null || true' EXIT
