#!/bin/sh
# Installs with apt-get (Debian 12) what a step of the work needs and is
# missing; does nothing when everything is there.
#   scripts/setup.sh build   building bandsim and running the example
#   scripts/setup.sh test    also building and running all tests
#   scripts/setup.sh ci      also fuzzing and the portable builds (.ci/run)
#   scripts/setup.sh aarch64 the aarch64 cross build run under qemu-user
#   scripts/setup.sh windows the MinGW-w64 cross build run under Wine
#   scripts/setup.sh package the Debian package tried in a clean root (.ci/package)
#   scripts/setup.sh bench   the field engine against its peers (bench/field/run.sh)
# Runs apt-get directly as root, through sudo otherwise; without either it
# names the missing packages and stops with status 1.
set -eu

usage() {
  echo "usage: scripts/setup.sh build|test|ci|aarch64|windows|package|bench" >&2
  exit 2
}
[ $# -eq 1 ] || usage
case "$1" in
  build | test | ci | aarch64 | windows | package | bench) mode="$1" ;;
  *) usage ;;
esac

have() { command -v "$1" >/dev/null 2>&1; }
missing=""
# Each package once, though several modes of ci want it (python3).
want() {
  case " $missing " in
    *" $1 "*) ;;
    *) missing="$missing $1" ;;
  esac
}

# build: CMake 3.25 and a C++20 compiler with make (g++ brings the C and
# C++ libraries' headers and static libraries, which the static program
# needs).
have cmake || want cmake
have g++ || want g++
have make || want make
# The field engine's header-only libraries: the run-file reader (TOML) and
# the counter-based generator (Philox).
[ -e /usr/include/toml++/toml.h ] || want libtomlplusplus-dev
[ -e /usr/include/Random123/philox.h ] || want librandom123-dev
# The kriging's k-d tree (header only).
[ -e /usr/include/nanoflann.hpp ] || want libnanoflann-dev

if [ "$mode" = test ] || [ "$mode" = ci ]; then
  # GoogleTest; gcc (the reference model of the arithmetic is written in
  # C); gfortran (the reader is compared with the Fortran runtime);
  # Chromium (the picture page is rendered headless); python3 (the layer
  # check and an XML parse of the pictures); libnetcdf with ncdump (the
  # NetCDF writer of ensembles is built, and its files read back); groff
  # (the manual page is formatted with every warning on).
  [ -e /usr/include/gtest/gtest.h ] || want libgtest-dev
  have gcc || want gcc
  have gfortran || want gfortran
  have chromium || have chromium-browser || want chromium
  have python3 || want python3
  [ -e /usr/include/netcdf.h ] || want libnetcdf-dev
  have ncdump || want netcdf-bin
  have groff || want groff-base
  have clang-format || want clang-format
  # The field engine's outputs read back: GeoTIFF with gdalinfo, ensemble.nc
  # with xarray and rioxarray (georeferenced).
  have gdalinfo || want gdal-bin
  /usr/bin/python3 -c "import xarray, netCDF4" >/dev/null 2>&1 || { want python3-xarray; want python3-netcdf4; }
  /usr/bin/python3 -c "import rioxarray" >/dev/null 2>&1 || want python3-rioxarray
fi
if [ "$mode" = ci ]; then
  # clang with libFuzzer (fuzz/run.sh).
  have clang++ || want clang
  fuzzer=""
  for f in /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a; do
    if [ -e "$f" ]; then fuzzer="$f"; fi
  done
  [ -n "$fuzzer" ] || want libclang-rt-14-dev
fi

if [ "$mode" = aarch64 ] || [ "$mode" = ci ]; then
  # The static aarch64 program (cmake/aarch64-linux-gnu.cmake), run under
  # qemu-user; python3 writes the random decks of the comparison.
  have aarch64-linux-gnu-g++ || want g++-aarch64-linux-gnu
  have qemu-aarch64 || want qemu-user
  have python3 || want python3
fi
if [ "$mode" = windows ] || [ "$mode" = ci ]; then
  # The static bandsim.exe (cmake/mingw-w64-x86_64.cmake, the posix thread
  # model that std::thread needs), run under Wine.
  have x86_64-w64-mingw32-g++-posix || want g++-mingw-w64-x86-64-posix
  have wine || have wine64 || want "wine wine64"
  have python3 || want python3
fi
if [ "$mode" = bench ]; then
  # The peers in R (RandomFields, gstat with sp, fields), /usr/bin/time for
  # the peak memory, a C compiler for RandomFields' heap-padding shim,
  # python3 for the tables, Google Benchmark for bench/ (bandsim_bench_field).
  have Rscript || want r-base-core
  for p in randomfields randomfieldsutils gstat sp fields; do
    [ -d "/usr/lib/R/site-library/$(echo "$p" | sed 's/randomfieldsutils/RandomFieldsUtils/; s/randomfields$/RandomFields/')" ] ||
      want "r-cran-$p"
  done
  [ -x /usr/bin/time ] || want time
  have cc || want gcc
  have python3 || want python3
  [ -e /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev
fi

if [ "$mode" = package ] || [ "$mode" = ci ]; then
  # The .deb: CPack with dpkg-shlibdeps (dpkg-dev) for the NetCDF writer's
  # dependencies, libnetcdf for the writer itself, and debootstrap for the
  # clean root it is installed in.
  have dpkg-shlibdeps || want dpkg-dev
  [ -e /usr/include/netcdf.h ] || want libnetcdf-dev
  have debootstrap || [ -x /usr/sbin/debootstrap ] || want debootstrap
fi

if [ "$mode" = build ] && [ ! -e /usr/include/netcdf.h ]; then
  echo "scripts/setup.sh: note: without libnetcdf-dev, bandsim-netcdf (the writer of ensemble.nc" \
       "for --export in an ensemble run) is not built; 'apt-get install libnetcdf-dev' adds it" >&2
fi

[ -n "$missing" ] || exit 0

if ! have apt-get; then
  echo "scripts/setup.sh: missing:$missing; install them (Debian package names) and run again" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif have sudo; then
  as_root="sudo"
else
  echo "scripts/setup.sh: missing:$missing; run it as root or install sudo, or have root run" \
       "'apt-get install$missing'" >&2
  exit 1
fi

echo "scripts/setup.sh: installing$missing" >&2
# shellcheck disable=SC2086  # the package list is split on purpose
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -y
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
