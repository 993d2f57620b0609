#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the build and tests need and a
# fresh machine may lack.  Packages already present are left alone.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libpng-dev pkg-config libtiff-dev
          g++-mingw-w64-x86-64-posix wine64
          clang clang-format libclang-rt-14-dev valgrind
          libpappl-dev libcups2-dev libjpeg-dev cups-ipp-utils chromium iproute2 procps
          cups cups-client cups-filters ghostscript poppler-utils
          lintian dpkg-dev file systemd man-db)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
