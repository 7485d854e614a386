#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Idempotent: when all
# packages are present it only checks. Runs apt-get as root (through sudo when not root).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  unixodbc-dev tdsodbc freetds-bin
  zlib1g-dev libsqlite3-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-tidy clang-format
  fonts-wqy-zenhei qt6-translations-l10n
  xvfb xdotool openbox x11-utils imagemagick librsvg2-bin icoutils
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 fonts-wine locales
  python3-tds help2man dpkg-dev file zip unzip
  ansible-core ansible ansible-lint python3-jsonschema
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The FreeTDS driver must be registered with unixODBC under the name the access layer uses.
if ! odbcinst -q -d 2>/dev/null | grep -qi '^\[FreeTDS\]'; then
  driver=$(find /usr/lib -name libtdsodbc.so 2>/dev/null | head -n 1)
  tmp=$(mktemp)
  printf '[FreeTDS]\nDescription=FreeTDS ODBC driver\nDriver=%s\n' "$driver" > "$tmp"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo odbcinst -i -d -f "$tmp"
  rm -f "$tmp"
fi
echo "setup: all packages present"
