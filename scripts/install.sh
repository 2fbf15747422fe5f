#!/usr/bin/env bash
# Installs what builds and runs vantle, builds it in build-release, installs
# it into ~/.local (or $PREFIX) with its manual page and shell completions,
# and starts the daemon as a user service where a service manager is
# available. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

step() { printf '\n==> %s\n' "$*"; }
prefix=${PREFIX:-$HOME/.local}
build=build-release

step "Packages that build and run vantle (scripts/deps.sh)"
bash scripts/deps.sh

step "Configuring a release build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_BENCH=OFF >/dev/null

step "Building vantle: a few minutes, more on a busy machine"
started=$SECONDS
ninja -C "$build" all
echo "built in $((SECONDS - started)) s"

step "Installing into $prefix"
cmake --install "$build" --prefix "$prefix"
exe="$prefix/bin/vantle"
echo "installed $exe ($("$exe" --version))"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "note: add $prefix/bin to your PATH" ;;
esac

step "Starting the daemon"
if ! command -v gh >/dev/null 2>&1; then
  echo "note: the daemon reads GitHub with the token of the GitHub CLI: install gh (https://cli.github.com)"
  echo "      and run 'gh auth login'"
elif ! gh auth token >/dev/null 2>&1; then
  echo "note: gh has no token yet: run 'gh auth login' (the daemon retries until it has one)"
fi
if [ "$(uname)" = "Darwin" ]; then
  "$exe" install-launchd
elif command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1; then
  "$exe" install-systemd
else
  echo "no user service manager here: run the daemon in the foreground with"
  echo "  $exe daemon"
fi
