#!/usr/bin/env bash
# Installs what builds and runs vantle, builds it in build-release, installs
# it into ~/.local (or $PREFIX) with its manual page and shell completions
# (saying the line to add where a shell does not look there by itself), and
# starts the daemon as a user service where a service manager is available.
# Safe to run again. scripts/demo.sh reuses its build.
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

step "Shell completions"
# Each shell is asked where it looks; what it lacks is said with the line to add.
share=$prefix/share
if [ -f /usr/share/bash-completion/bash_completion ] || [ -f /etc/bash_completion ] ||
  [ -f /opt/homebrew/etc/profile.d/bash_completion.sh ] || [ -f /usr/local/etc/profile.d/bash_completion.sh ]; then
  echo "bash: loaded by bash-completion from $share/bash-completion/completions"
else
  echo "bash: the bash-completion package is not installed; install it, or add to ~/.bashrc:"
  echo "  source $share/bash-completion/completions/vantle"
fi
if command -v zsh >/dev/null 2>&1; then
  zsh_dir=$share/zsh/site-functions
  [ -f "$zsh_dir/_vantle" ] || zsh_dir=$share/zsh/vendor-completions
  if zsh -fc 'print -l $fpath' 2>/dev/null | grep -qxF "$zsh_dir"; then
    echo "zsh: loaded from $zsh_dir (on zsh's fpath)"
  else
    echo "zsh: add to ~/.zshrc, before compinit:"
    echo "  fpath=($zsh_dir \$fpath)"
  fi
fi
if command -v fish >/dev/null 2>&1; then
  fish_dir=$share/fish/vendor_completions.d
  if fish -c 'printf "%s\n" $fish_complete_path' 2>/dev/null | grep -qxF "$fish_dir"; then
    echo "fish: loaded from $fish_dir"
  else
    echo "fish: add to ~/.config/fish/config.fish:"
    echo "  set -p fish_complete_path $fish_dir"
  fi
fi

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
  # A container or an SSH box: no service manager keeps the daemon running,
  # so it runs in the background until `vantle stop` (or a reboot).
  echo "no user service manager here: starting the daemon in the background ($exe start)"
  "$exe" start || echo "run it yourself with: $exe start   (or in the foreground: $exe daemon)"
  echo "after a reboot run '$exe start' again; '$exe stop' stops it"
fi
