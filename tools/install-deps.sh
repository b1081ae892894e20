#!/bin/sh
# Installs the build tools the project needs when they are missing (Debian, as root),
# or says which packages to install.
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
[ -f /usr/include/zlib.h ] || missing="$missing zlib1g-dev"
# The system libraries of the extension modules behind sqlite3, ssl and ctypes.
[ -f /usr/include/sqlite3.h ] || missing="$missing libsqlite3-dev"
[ -f /usr/include/openssl/ssl.h ] || missing="$missing libssl-dev"
command -v pkg-config >/dev/null 2>&1 || missing="$missing pkgconf"
pkg-config --exists libffi 2>/dev/null || missing="$missing libffi-dev"
command -v ccache >/dev/null 2>&1 || missing="$missing ccache"
# The fuzz targets: clang and its fuzzer runtime.
command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
if ! command -v clang++ >/dev/null 2>&1 ||
   [ ! -f "$(clang++ -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
  missing="$missing libclang-rt-dev"
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "please install:$missing" >&2
  exit 1
fi
