#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, skipping the ones
# already present, so a fresh Debian 12 machine needs nothing else.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache mold pkg-config clang-format
  # fuzz preset: clang 19, whose C++23 mode can use std::expected of libstdc++ 12 (clang 14 cannot)
  clang-19 libclang-rt-19-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries
  nlohmann-json3-dev libtomlplusplus-dev libsqlite3-dev sqlite3 libasio-dev libcli11-dev
  libspdlog-dev libfmt-dev libre2-dev libicu-dev libssl-dev uuid-dev libfuse3-dev fuse3
  fuse-overlayfs
  libcairo2-dev libpango1.0-dev libx11-dev libxtst-dev fonts-dejavu-core libcpp-httplib-dev
  librust-blake3-dev
  # real tools the tests drive
  b3sum python3 git mercurial brz fossil tmux screen vim neovim emacs-nox elpa-vterm kitty
  btrfs-progs xvfb espeak-ng sox json-schema-test-suite python3-jsonschema util-linux procps
  # the POSIX file-system suite pjdfstest, built from ../shared/pjdfstest (prove is perl's)
  autoconf automake perl
)

# One query for all of them: a query per package costs every `make run` and
# `make test` some seconds on a busy machine.
declare -A installed=()
while read -r package state; do
  [[ $state == "install ok installed" ]] && installed[$package]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -v installed[$package] ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup-deps: installing ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
