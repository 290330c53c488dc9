#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, apart from the main (GCC) build:
#   fuzz/build.sh [BUILD_DIR]        (default: build-fuzz in the source tree)
# Every src/<dir>/*.cpp except the program's main() is compiled once into
# BUILD_DIR/obj; each fuzz/fuzz_<name>.cpp is linked with them into
# BUILD_DIR/fuzz_<name>. Needs clang++ and the libFuzzer runtime (Debian:
# clang and libclang-rt-14-dev).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz}"
mkdir -p "$out/obj"
out="$(cd "$out" && pwd)"

CXX="${CXX_FUZZ:-clang++}"
command -v "$CXX" >/dev/null 2>&1 || { echo "fuzz/build.sh: $CXX not found (Debian: apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
# libFuzzer's runtime comes in a package of its own (Debian: libclang-rt-14-dev).
probe="$out/obj/probe"
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     "$CXX" -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe" >/dev/null 2>&1; then
  echo "fuzz/build.sh: $CXX cannot link with libFuzzer (Debian: apt-get install libclang-rt-14-dev)" >&2
  exit 1
fi
rm -f "$probe"

# The same floating-point rules as the main build; UBSan stops at the first
# report so that libFuzzer counts it as a crash.
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags=(-std=c++20 -O1 -g -I"$root/include" -ffp-contract=off -fno-fast-math $san)

compile() {  # source object
  "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$1" -o "$2"
}

objs=()
jobs=()
for src in "$root"/src/*/*.cpp; do
  case "$(basename "$src")" in
    main.cpp | main_win32.cpp | *_win32.cpp) continue ;;  # the programs' entries; Windows only
  esac
  rel="${src#"$root"/src/}"
  obj="$out/obj/${rel//\//_}.o"
  objs+=("$obj")
  # Rebuild when the source or any header is newer than the object.
  if [ ! -e "$obj" ] || [ "$src" -nt "$obj" ] ||
     [ -n "$(find "$root/include" -name '*.hpp' -newer "$obj" -print -quit)" ]; then
    jobs+=("$src" "$obj")
  fi
done

# The commit the version names, which CMake writes from its template: none
# for the fuzz targets.
commit_src="$out/obj/build_commit.cpp"
sed 's/@BANDSIM_COMMIT@//' "$root/cmake/build_commit.cpp.in" >"$commit_src.new"
if cmp -s "$commit_src.new" "$commit_src"; then rm -f "$commit_src.new"; else mv "$commit_src.new" "$commit_src"; fi
objs+=("$out/obj/build_commit.cpp.o")
if [ ! -e "$out/obj/build_commit.cpp.o" ] || [ "$commit_src" -nt "$out/obj/build_commit.cpp.o" ]; then
  jobs+=("$commit_src" "$out/obj/build_commit.cpp.o")
fi

# Compile in parallel, at most nproc at a time; any failure stops the build.
max="$(nproc)"
running=0
for ((i = 0; i < ${#jobs[@]}; i += 2)); do
  compile "${jobs[i]}" "${jobs[i + 1]}" &
  running=$((running + 1))
  if [ "$running" -ge "$max" ]; then
    wait -n || { wait; exit 1; }
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || { wait; exit 1; }
  running=$((running - 1))
done

# The rendering target needs only the report writer; the input target needs
# the whole program.
for target in "$root"/fuzz/fuzz_*.cpp; do
  name="$(basename "$target" .cpp)"
  case "$name" in
    fuzz_format) link=("$out"/obj/report_format.cpp.o) ;;
    *) link=("${objs[@]}") ;;
  esac
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "$target" "${link[@]}" -o "$out/$name"
  echo "built $out/$name"
done
