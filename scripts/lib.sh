# Shared by the scripts: the repository root and installing what a fresh machine lacks.
TW_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export PATH="$PATH:$HOME/.dotnet/tools"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1

tw_apt_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev zlib1g-dev wine64 xvfb fonts-wqy-microhei
                 imagemagick nginx aria2 curl cmake g++ libgtest-dev python3 openssl unzip
                 libtomlplusplus-dev osslsigncode python3-jsonschema python3-pefile python3-xlib ccache iproute2)

tw_install_missing() {
  local missing=() p
  for p in "${tw_apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
  fi
  if ! command -v pwsh >/dev/null 2>&1; then
    echo "== installing PowerShell 7"
    dotnet tool install --global PowerShell --version 7.6.9 >/dev/null || return 1
  fi
}

# The real Codex CLI, which judges the homes the wizard writes (tests/codex). Its version is pinned
# in tests/codex/codex-version and nowhere else; another version ("latest" too) goes beside it.
# Installed from the npm registry into the build tree, never globally; prints the program's path.
tw_codex_cli_version() { tr -d ' \n' <"$TW_ROOT/tests/codex/codex-version"; }
tw_install_codex_cli() {  # [version]
  local pinned version prefix
  pinned=$(tw_codex_cli_version)
  version=${1:-$pinned}
  prefix=$TW_ROOT/build/codex-cli
  [ "$version" = "$pinned" ] || prefix=$TW_ROOT/build/codex-cli-$version
  if ! command -v npm >/dev/null 2>&1; then
    echo "== installing Node.js and npm" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm >/dev/null || return 1
  fi
  local have=""
  [ -f "$prefix/node_modules/@openai/codex/package.json" ] &&
    have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$prefix/node_modules/@openai/codex/package.json" | head -1)
  if [ "$have" != "$version" ] || [ ! -x "$prefix/node_modules/.bin/codex" ]; then
    echo "== installing the Codex CLI $version (npm)" >&2
    mkdir -p "$prefix"
    npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "@openai/codex@$version" >&2 || return 1
  fi
  echo "$prefix/node_modules/.bin/codex"
}

tw_configure_build() {  # preset [extra cmake args...]
  local preset=$1; shift
  cmake --preset "$preset" "$@" >"$TW_ROOT/build/$preset-configure.log" 2>&1 || { cat "$TW_ROOT/build/$preset-configure.log"; return 1; }
  cmake --build --preset "$preset" -j"$(nproc)" ${TW_TARGETS:+--target $TW_TARGETS} \
    >"$TW_ROOT/build/$preset-build.log" 2>&1 || { grep -E "error|Error" -A3 "$TW_ROOT/build/$preset-build.log" | head -60; return 1; }
}

# What the end-to-end suite and the demo run: the product and the Windows-side test programs.
TW_E2E_TARGETS="Tarnwell simtools robot launch tw_trust_ca holder planted_dlls"
