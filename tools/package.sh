#!/usr/bin/env bash
# Builds the Debian package of Tarnwick from a fresh build of its own
# (build-deb/, development overrides off, no tests):
#
#   bash tools/package.sh [--core <binary>] [--key <release private key>] [--version X.Y.Z]
#
# --core    the proxy core (tarnwick-core); it is not part of this tree and
#           is signed with the release key here. Without it the package has
#           no core, and the installed app and helper say so and where it goes.
# --key     the release private key (PEM) that signs the helper, the core and
#           later update images; its public half is installed as the key
#           updates and programs are checked with. Without it a throw-away
#           key pair is made for this package alone.
# --version the package's version (default: the build's TARNWICK_APP_VERSION).
#
# The package lands in dist/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-deb
core= key= version=
while [ $# -gt 0 ]; do
  case $1 in
    --core) core=$(realpath "$2"); shift ;;
    --key) key=$(realpath "$2"); shift ;;
    --version) version=$2; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "usage: package.sh [--core <binary>] [--key <release private key>] [--version X.Y.Z]" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$version" ] && ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package: --version must be X.Y.Z" >&2
  exit 2
fi
[ -z "$core" ] || [ -f "$core" ] || { echo "package: no proxy core at $core" >&2; exit 2; }

bash "$root/tools/setup.sh"
for tool in dpkg-deb dpkg-buildflags dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package: $tool is needed (dpkg-dev)" >&2; exit 1; }
done

# Debian's hardening flags (dpkg-buildflags, hardening=+all) on everything shipped.
configure=(-DCMAKE_BUILD_TYPE=Release -DTARNWICK_DEV_OVERRIDES=OFF -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_HARDENING=ON)
[ -n "$version" ] && configure+=(-DTARNWICK_APP_VERSION="$version")
cmake -S "$root" -B "$build" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$build" -j"${TARNWICK_BUILD_JOBS:-$(nproc)}" \
  --target Tarnwick TarnwickHelper tarnwick-update-install tarnwick_flags package_update stamp_version
# shellcheck source=/dev/null
. "$build/package/layout.sh"

if [ -z "$key" ]; then
  key=$build/throwaway-release-key.pem
  openssl genpkey -algorithm ED25519 -out "$key" 2>/dev/null
  chmod 600 "$key"
  echo "package: no --key given: made a throw-away release key pair ($key)."
  echo "package: only updates signed with that key will install over this package; keep it, or use --key."
fi
if [ -z "$core" ]; then
  echo "package: no --core given: the package has no proxy core. The installed app and helper report it missing;"
  echo "package: a tarnwick-core signed with the release key belongs in $install_dir/tarnwick-core."
fi

arch=$(dpkg --print-architecture)
out=$root/dist/tarnwick_${version:-$app_version}_$arch.deb
args=(--build-dir "$build" --key "$key" --out "$out" --strip)
[ -n "$core" ] && args+=(--core "$core")
[ -n "$version" ] && args+=(--version "$version")
bash "$root/tools/package_update/make_deb.sh" "${args[@]}"
echo "package: $out"
echo "package: install it with: sudo apt install $out"
