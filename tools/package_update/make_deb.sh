#!/usr/bin/env bash
# Makes the Debian package of Tarnwick from an already built tree:
#
#   make_deb.sh --build-dir DIR --key PRIVATE.pem --out FILE.deb
#               [--core BINARY] [--version X.Y.Z] [--helper-version X.Y.Z]
#               [--update-image FILE] [--strip] [--fast]
#
# The build's install rules lay out the bundle (in the install folder), the
# helper and its unit, the update installer and the desktop entry; then the
# versions are stamped into the programs (when given), the helper and the
# proxy core are signed with the release key, the release public key goes to
# its configured place, and the maintainer scripts (made by the build with
# its layout) join them. Every file belongs to root and nothing is writable
# by group or others. --update-image also writes the bundle as a signed
# update image of the same version (without --out, only the image is made).
# --fast compresses lightly (tests).
set -euo pipefail

die() { echo "make_deb: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

build= key= out= core= want_version= want_helper= image= strip=0 fast=0
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift ;;
    --key) key=$2; shift ;;
    --out) out=$2; shift ;;
    --core) core=$2; shift ;;
    --version) want_version=$2; shift ;;
    --helper-version) want_helper=$2; shift ;;
    --update-image) image=$2; shift ;;
    --strip) strip=1 ;;
    --fast) fast=1 ;;
    *) die "unknown argument $1" ;;
  esac
  shift
done
[ -n "$build" ] && [ -n "$key" ] && { [ -n "$out" ] || [ -n "$image" ]; } || die "--build-dir, --key and --out (or --update-image) are required"
[ -f "$build/package/layout.sh" ] || die "$build is not a configured build folder"
[ -r "$key" ] || die "cannot read the release key $key"
[ -z "$core" ] || [ -f "$core" ] || die "no proxy core at $core"
# shellcheck source=/dev/null
. "$build/package/layout.sh"
sign=$build/tools/package_update/package_update
stamp=$build/tools/package_update/stamp_version
for tool in "$sign" "$stamp"; do [ -x "$tool" ] || die "$tool is not built"; done

stage=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# Laid out as a Debian source tree would be (debian/<package>), so that
# dpkg-shlibdeps takes the bundle's own libraries for the package's.
root=$stage/debian/tarnwick
mkdir -p "$root"
DESTDIR=$root cmake --install "$build" >/dev/null
bundle=$root$install_dir
helpers=("$bundle/TarnwickHelper" "$root$helper_dir/ru.tarnwick.mac.helper")
for f in "$bundle/Tarnwick" "$bundle/libApp.so" "${helpers[@]}" "$root$helper_dir/tarnwick-update-install"; do
  [ -f "$f" ] || die "the build's install rules left no $f"
done

if [ "$strip" -eq 1 ]; then
  find "$root" -type f \( -name '*.so' -o -perm -u+x \) -exec sh -c \
    'for f; do if head -c 4 "$f" | grep -q ELF; then strip --strip-unneeded "$f" || exit 1; fi; done' sh {} +
fi

# Versions: the package's, stamped into the one build's programs.
version=${want_version:-$app_version}
helper_version=${want_helper:-$helper_version}
"$stamp" --marker TWSTAMP-APP-VERSION: --value "$version" "$bundle/libApp.so"
"$stamp" --marker TWSTAMP-APP-HELPER-VERSION: --value "$helper_version" "$bundle/libApp.so"
"$stamp" --marker TWHELPER-SHORT-VERSION: --value "$helper_version" "${helpers[@]}"
sed -i -E "s/(\"CFBundleShortVersionString\": *\")[^\"]*\"/\1$version\"/" "$bundle/bundle-info.json"
grep -q "\"CFBundleShortVersionString\": *\"$version\"" "$bundle/bundle-info.json" || die "no version in bundle-info.json"

# Release signatures: the helper (both copies are one file) and the core.
"$sign" --raw-contents "${helpers[0]}" --identifier ru.tarnwick.mac.helper --key "$key" --out "$stage/helper" >/dev/null
for h in "${helpers[@]}"; do install -m 0755 "$stage/helper" "$h"; done
if [ -n "$core" ]; then
  # Stripped like the tree's own programs before it is signed (the signature
  # covers the bytes installed).
  install -m 0755 "$core" "$stage/core.plain"
  if [ "$strip" -eq 1 ] && head -c 4 "$core" | grep -q ELF; then strip --strip-unneeded "$stage/core.plain"; fi
  "$sign" --raw-contents "$stage/core.plain" --identifier ru.tarnwick.mac.core --key "$key" --out "$stage/core" >/dev/null
  install -m 0755 "$stage/core" "$bundle/tarnwick-core"
fi
install -d -m 0755 "$root$(dirname "$release_key")"
openssl pkey -in "$key" -pubout -out "$root$release_key" 2>/dev/null || die "cannot derive the public key of $key"

# Control files.
arch=$(dpkg --print-architecture)
install -d -m 0755 "$root/DEBIAN"
for script in postinst prerm postrm; do
  install -m 0755 "$build/package/debian/$script" "$root/DEBIAN/$script"
done
# The release key is the administrator's to keep or replace: dpkg asks
# before an upgrade overwrites a changed one, and only a purge removes it.
echo "$release_key" > "$root/DEBIAN/conffiles"

# What Debian expects beside every package: the licences of what it ships
# and its changelog.
doc=$root/usr/share/doc/tarnwick
install -d -m 0755 "$doc"
install -m 0644 "$here/debian/copyright" "$doc/copyright"
# One entry for the version, dated by the build (SOURCE_DATE_EPOCH keeps a
# rebuild byte for byte the same).
stamp=$(date -u -R ${SOURCE_DATE_EPOCH:+-d @$SOURCE_DATE_EPOCH})
printf '%s\n' "tarnwick ($version) stable; urgency=medium" "" "  * Tarnwick $version." "" \
  " -- Tarnwick <support@tarnwick.net>  $stamp" | gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# The libraries the programs load, by the packages that hold them, with the
# least version each needs (dpkg-shlibdeps reads the symbols the programs
# use), so apt refuses a system too old to load them.
# (Only a package needs them; an image alone does not.)
depends=
if [ -n "$out" ]; then
  elves=()
  while IFS= read -r -d '' f; do
    if head -c 4 "$f" | grep -q ELF; then elves+=("$f"); fi
  done < <(find "$root" -type f \( -name '*.so' -o -perm -u+x \) -not -path "$root/DEBIAN/*" -print0)
  printf '%s\n' "Source: tarnwick" "" "Package: tarnwick" "Architecture: any" > "$stage/debian/control"
  shlibs=$(cd "$stage" && dpkg-shlibdeps -O "${elves[@]}" 2>"$stage/shlibdeps.err") ||
    die "dpkg-shlibdeps failed: $(cat "$stage/shlibdeps.err")"
  depends=$(sed -n 's/^shlibs:Depends=//p' <<< "$shlibs")
fi
# Beside the libraries: what the programs run (pkexec for the update
# installer, openssl for the helper's signature check, addgroup and
# deb-systemd-helper in the maintainer scripts), the fonts they draw with (the text font, and the
# brand-logo font the home screen's service logos come from) and the image
# plugin that reads the service's WebP artwork.
depends="${depends:+$depends, }pkexec | policykit-1, openssl, adduser, init-system-helpers (>= 1.54~), fonts-inter, fonts-fork-awesome, qt6-image-formats-plugins"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<CONTROL
Package: tarnwick
Version: $version
Architecture: $arch
Maintainer: Tarnwick <support@tarnwick.net>
Installed-Size: $size
Depends: $depends
Recommends: systemd
Section: net
Priority: optional
Homepage: https://tarnwick.net
Description: desktop client of the Tarnwick VPN service
 The window program of the Tarnwick VPN service, installed in
 $install_dir, connects this computer through the service's servers.
 .
 Its privileged helper, run by systemd as a system service, starts the
 proxy core and takes over the system's DNS resolver while a tunnel runs.
CONTROL

# Root's alone: no group or other write bits anywhere.
chmod -R go-w "$root"
find "$root" -type d -exec chmod 0755 {} +
# What debsums checks an installed copy against: every file but the
# conffiles (which the administrator may change), as dpkg lists them.
(cd "$root" && find . -type f -not -path './DEBIAN/*' -printf '%P\n' | LC_ALL=C sort |
  grep -vxF -f <(sed 's|^/||' DEBIAN/conffiles) | tr '\n' '\0' | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
if [ -n "$out" ]; then
  if [ "$fast" -eq 1 ]; then compress=(-Zgzip -z1); else compress=(-Zxz); fi
  mkdir -p "$(dirname "$out")"
  dpkg-deb --root-owner-group "${compress[@]}" --build "$root" "$out" >/dev/null
  echo "package=$out version=$version helper=$helper_version core=$([ -n "$core" ] && echo yes || echo no)"
fi

if [ -n "$image" ]; then
  "$sign" --bundle "$bundle" --key "$key" --out "$image" >/dev/null
  echo "image=$image"
fi
