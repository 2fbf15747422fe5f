#!/usr/bin/env bash
# Installs the dependencies, builds vantle, installs it into ~/.local/bin
# (or $PREFIX/bin) and starts the daemon as a user service where a service
# manager is available.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/deps.sh

prefix=${PREFIX:-$HOME/.local}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_BENCH=OFF >/dev/null
ninja -C build-release vantle
cmake --install build-release --prefix "$prefix" >/dev/null
exe="$prefix/bin/vantle"
echo "installed $exe ($("$exe" --version))"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "note: add $prefix/bin to your PATH" ;;
esac

if [ "$(uname)" = "Darwin" ]; then
  "$exe" install-launchd
elif command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1; then
  "$exe" install-systemd
else
  echo "no user service manager here: run the daemon in the foreground with"
  echo "  $exe daemon"
fi
