#!/usr/bin/env bash
# package-check.sh BUILD_DIR SOURCE_DIR VERSION
#
# Builds the Debian package from BUILD_DIR in a scratch folder and checks its
# control fields, its contents and its postinst; unpacks it into a scratch root
# (dpkg -x, nothing is installed on this system) and checks what a user gets
# there; then checks the capability step of `cmake --install`, both a direct
# install and a staged (DESTDIR) one. Run as root: setcap needs it.
set -euo pipefail

build=${1:?usage: package-check.sh BUILD_DIR SOURCE_DIR VERSION}
source=${2:?usage: package-check.sh BUILD_DIR SOURCE_DIR VERSION}
version=${3:?usage: package-check.sh BUILD_DIR SOURCE_DIR VERSION}

readonly Capability=cap_net_bind_service=ep
readonly RequiredDepends=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialbus6 libsqlite3-0 libcsv3
    fonts-wine libcap2-bin)
readonly Files=(
    usr/bin/OstrikDM
    usr/bin/ostrik-sim
    usr/bin/ostrik-scan
    usr/share/man/man1/ostrik-scan.1.gz
    usr/bin/ostrik-registry
    usr/share/man/man1/ostrik-registry.1.gz
    usr/share/applications/ostrik-dm.desktop
    usr/share/icons/hicolor/scalable/apps/ostrik-dm.svg
    usr/share/ostrik-dm/schema.sql
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

fatal() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in cpack dpkg-deb dpkg getcap setcap sqlite3 readelf desktop-file-validate groff; do
    command -v "$tool" >/dev/null || fatal "$tool is missing (scripts/deps.sh installs what the tests need)"
done
[[ $(id -u) == 0 ]] || fatal "must run as root: the capability checks run setcap"

has_capability() {
    getcap "$1" 2>/dev/null | grep -q "$Capability"
}

# --- the package ---------------------------------------------------------------

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fatal "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$scratch"/out/ostrik-dm_*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || fatal "expected one ostrik-dm_*.deb, cpack made: $(ls "$scratch/out")"
deb=${debs[0]}
[[ $(basename "$deb") == "ostrik-dm_${version}_$(dpkg --print-architecture).deb" ]] ||
    fail "package file name $(basename "$deb")"

check_field() {
    local name=$1 expected=$2 actual
    actual=$(dpkg-deb -f "$deb" "$name")
    [[ $actual == "$expected" ]] || fail "control field $name is \"$actual\", expected \"$expected\""
}

check_field Package ostrik-dm
check_field Version "$version"
check_field Architecture "$(dpkg --print-architecture)"
check_field Section net
check_field Priority optional
[[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\ ]+@[^\>\ ]+\>$ ]] ||
    fail "Maintainer \"$(dpkg-deb -f "$deb" Maintainer)\" is not \"Name <address>\""
description=$(dpkg-deb -f "$deb" Description)
[[ $(head -n1 <<<"$description") =~ [a-z] ]] || fail "Description has no summary line"
(($(wc -l <<<"$description") > 1)) || fail "Description has no long text"

# Depends as package names, alternatives and version constraints taken apart.
depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | sort -u)
for package in "${RequiredDepends[@]}"; do
    grep -qx "$package" <<<"$depends" || fail "Depends lacks $package: $(dpkg-deb -f "$deb" Depends)"
done

dpkg-deb -c "$deb" >"$scratch/contents"
for file in "${Files[@]}"; do
    grep -q " \./$file\$" "$scratch/contents" || fail "the package lacks /$file"
done
for program in usr/bin/OstrikDM usr/bin/ostrik-sim usr/bin/ostrik-scan usr/bin/ostrik-registry; do
    grep -q "^-rwxr-xr-x root/root .* \./$program\$" "$scratch/contents" ||
        fail "/$program is not an executable owned by root: $(grep " \./$program\$" "$scratch/contents")"
done
awk '$2 != "root/root"' "$scratch/contents" | grep . && fail "entries not owned by root/root (above)"
awk '$NF !~ /^\.\/(usr(\/|$))?$/ && $NF !~ /^\.\/usr\//' "$scratch/contents" | grep . &&
    fail "entries outside /usr (above)"

dpkg-deb -e "$deb" "$scratch/control"
postinst=$scratch/control/postinst
[[ -f $postinst && $(stat -c %a "$postinst") == 755 ]] || fail "the package has no postinst with mode 755"

# --- the package unpacked into a scratch root ------------------------------------

root=$scratch/root
dpkg -x "$deb" "$root"
for file in "${Files[@]}"; do
    [[ -f $root/$file ]] || fail "/$file is missing after unpacking"
done

desktop=$root/usr/share/applications/ostrik-dm.desktop
desktop-file-validate "$desktop" || fail "the desktop entry does not validate (above)"
grep -qx 'Name=Ostrik Device Manager' "$desktop" || fail "the desktop entry's Name"
grep -qx 'Categories=Network;' "$desktop" || fail "the desktop entry's Categories"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x $root/usr/bin/$exec_program ]] || fail "the desktop entry starts \"$exec_program\", which the package does not install in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "the desktop entry's icon \"$icon\" is not installed"

cmp -s "$root/usr/share/ostrik-dm/schema.sql" "$source/registry/schema.sql" ||
    fail "the installed schema differs from registry/schema.sql"
# A fresh registry file made by the unpacked ostrik-registry, as the README's install
# section makes one; the installed schema loads the same way by hand.
"$root/usr/bin/ostrik-registry" init "$scratch/Data.db" || fail "the unpacked ostrik-registry does not make a registry"
tables=$(sqlite3 "$scratch/Data.db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)")
[[ $tables == "analyzer converter" ]] || fail "a registry made by ostrik-registry init has the tables \"$tables\""
sqlite3 -bail "$scratch/by-hand.db" <"$root/usr/share/ostrik-dm/schema.sql" || fail "the installed schema does not load"
[[ $("$root/usr/bin/ostrik-registry" --version) == "ostrik-registry $version" ]] ||
    fail "the unpacked ostrik-registry does not tell its version"
readelf -d "$root/usr/bin/ostrik-registry" | grep -E 'NEEDED.*libQt6(Widgets|Gui|Network)' &&
    fail "ostrik-registry links more than Qt Core (above)"

for program in OstrikDM ostrik-sim ostrik-scan ostrik-registry; do
    readelf -d "$root/usr/bin/$program" | grep -E 'R(UN)?PATH' | grep -F "$build" &&
        fail "/usr/bin/$program still looks for libraries in the build folder (above)"
done
"$root/usr/bin/ostrik-sim" --help >/dev/null || fail "the unpacked ostrik-sim does not run"
# ostrik-scan only tells its version and its usage here: nothing it could send leaves this machine.
[[ $("$root/usr/bin/ostrik-scan" --version) == "ostrik-scan $version" ]] ||
    fail "the unpacked ostrik-scan does not tell its version"
"$root/usr/bin/ostrik-scan" --help | grep -q -- '--sweep CIDR' || fail "the unpacked ostrik-scan does not show its help"
readelf -d "$root/usr/bin/ostrik-scan" | grep -E 'NEEDED.*libQt6(Widgets|Gui)' &&
    fail "ostrik-scan links a window library (above)"
# The manual pages: compressed as Debian keeps them, and ones that man can format.
for page in scan/ostrik-scan registry/ostrik-registry; do
    manual=$root/usr/share/man/man1/${page#*/}.1.gz
    gzip -t "$manual" || fail "the manual page ${page#*/}.1 is not a good gzip file"
    zcat "$manual" | cmp -s - "$source/tools/$page.1" || fail "the installed manual page differs from tools/$page.1"
    zcat "$manual" | groff -man -Tutf8 -ww -z 2>"$scratch/groff.log" && [[ ! -s $scratch/groff.log ]] ||
        fail "groff warns about the manual page ${page#*/}.1: $(cat "$scratch/groff.log")"
done

# The postinst grants the capability to the unpacked program, found under DPKG_ROOT.
has_capability "$root/usr/bin/OstrikDM" && fail "the unpacked OstrikDM has a capability before the postinst ran"
DPKG_ROOT=$root sh "$postinst" configure || fail "the postinst failed"
has_capability "$root/usr/bin/OstrikDM" || fail "the postinst did not grant $Capability: $(getcap "$root/usr/bin/OstrikDM")"

# --- cmake --install ----------------------------------------------------------------

if cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1; then
    has_capability "$scratch/prefix/bin/OstrikDM" ||
        fail "cmake --install as root did not grant $Capability: $(cat "$scratch/install.log")"
    [[ -f $scratch/prefix/share/ostrik-dm/schema.sql ]] || fail "cmake --install did not install the schema"
    [[ -x $scratch/prefix/bin/ostrik-scan ]] || fail "cmake --install did not install ostrik-scan"
    [[ -f $scratch/prefix/share/man/man1/ostrik-scan.1.gz ]] || fail "cmake --install did not install the manual page"
    [[ -x $scratch/prefix/bin/ostrik-registry ]] || fail "cmake --install did not install ostrik-registry"
    [[ -f $scratch/prefix/share/man/man1/ostrik-registry.1.gz ]] ||
        fail "cmake --install did not install the manual page of ostrik-registry"
else
    cat "$scratch/install.log" >&2
    fail "cmake --install failed"
fi

if DESTDIR=$scratch/staged cmake --install "$build" --prefix /usr >"$scratch/staged.log" 2>&1; then
    [[ -f $scratch/staged/usr/bin/OstrikDM ]] || fail "the staged install has no /usr/bin/OstrikDM"
    has_capability "$scratch/staged/usr/bin/OstrikDM" && fail "the staged install granted the capability"
    grep -q 'staged install' "$scratch/staged.log" || fail "the staged install does not say the capability was left out"
    grep -q 'OstrikDM: granted' "$scratch/staged.log" && fail "the staged install ran setcap: $(cat "$scratch/staged.log")"
else
    cat "$scratch/staged.log" >&2
    fail "the staged cmake --install failed"
fi

((failures == 0)) || exit 1
echo "the package and the install rules are fine"
