#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run, and the TDS client the
# stand-in's tests run (tedious for node, every dependency pinned by
# tests/standin/clients/package-lock.json) into a cache folder, so that no test reaches the
# network. Idempotent: when all is present it only checks. Runs apt-get as root (through sudo when
# not root); the cache folder belongs to the user who runs it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  unixodbc-dev tdsodbc freetds-bin
  zlib1g-dev libsqlite3-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-tidy clang-format shellcheck
  fonts-wqy-zenhei qt6-translations-l10n
  xvfb xdotool openbox x11-utils imagemagick librsvg2-bin icoutils
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 fonts-wine locales
  python3-tds help2man dpkg-dev file zip unzip lintian
  nodejs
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
# Debian's nodejs comes without npm; a node from elsewhere may bring its own.
if ! command -v npm >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
fi

# The TDS clients, installed whole into a fresh folder first so that a broken download never
# counts as installed. The folder's name follows the lock file: a new pin is a new folder.
clients=$(jxc_tds_clients_dir)
if [ ! -f "$clients/node_modules/tedious/package.json" ]; then
  echo "setup: installing the TDS clients into $clients"
  staging=$clients.part$$
  rm -rf "$staging"
  mkdir -p "$staging"
  cp "$jxc_root/tests/standin/clients/package.json" "$jxc_root/tests/standin/clients/package-lock.json" \
    "$staging/"
  (cd "$staging" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null) ||
    { rm -rf "$staging"; jxc_fail "npm could not install the TDS clients"; }
  rm -rf "$clients"
  mv "$staging" "$clients"
fi
echo "setup: all packages present"
