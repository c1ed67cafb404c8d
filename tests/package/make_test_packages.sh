#!/usr/bin/env bash
# The packages the installed-package tests install, made from the test
# build's own binaries the way tools/package.sh makes a release (no second
# build): version 1.0.0 with helper 1.0.0, and the update to 1.0.1 (helper
# 1.0.1) as a signed image (and signed images of 1.0.0 and 0.9.0), both with the core double as the proxy core and
# a release key made for the run. The package is stripped as a release's is
# (the lintian test checks it as a release).
#   make_test_packages.sh <out folder> <build folder> <core>
set -euo pipefail
out=$1 build=$2 core=$3
here=$(cd "$(dirname "$0")" && pwd)
make_deb=$here/../../tools/package_update/make_deb.sh
rm -rf "$out"
mkdir -p "$out"
openssl genpkey -algorithm ED25519 -out "$out/release.pem" 2>/dev/null
bash "$make_deb" --build-dir "$build" --key "$out/release.pem" --core "$core" --version 1.0.0 --helper-version 1.0.0 \
  --out "$out/tarnwick_1.0.0.deb" --strip --fast
bash "$make_deb" --build-dir "$build" --key "$out/release.pem" --core "$core" --version 1.0.1 --helper-version 1.0.1 \
  --update-image "$out/Tarnwick-1.0.1.img"
# Signed releases the installer must refuse over 1.0.0: the same, and an older one.
for old in 1.0.0 0.9.0; do
  bash "$make_deb" --build-dir "$build" --key "$out/release.pem" --core "$core" --version "$old" --helper-version 1.0.0 \
    --update-image "$out/Tarnwick-$old.img"
done
