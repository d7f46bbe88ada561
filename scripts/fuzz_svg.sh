#!/usr/bin/env bash
# Fuzzes the SVG micro-syntax readers (path data, coordinates, transform, length) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer.  Outside CI: needs clang-14 and libclang-rt-14-dev, and
# `make build` first (the geometry layer is linked from build/dev).
# Usage: scripts/fuzz_svg.sh [SECONDS]  (default 300).  New interesting inputs land in build/fuzz/corpus;
# copy the few worth keeping to tests/data/svg_fuzz, which the C++ tests replay.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-300}
OUT=build/fuzz
mkdir -p "$OUT/corpus"
# libstdc++ 12 gates std::expected on the C++20 concepts level that clang 14 supports but does not
# announce; clang 14 still cannot destroy one, so the property checks (which do) are compiled by GCC, and
# the document layer (which returns results) is left out: tests/fuzz/fuzz_svg_document.py covers it.
g++ -std=gnu++2b -O1 -g -Isrc -c tests/fuzz/svg_check_glue.cpp -o "$OUT/svg_check_glue.o"
clang++-14 -std=gnu++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -Isrc \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/fuzz/fuzz_svg_micro_syntax.cpp $(ls src/svg/*.cpp | grep -vE "/(xml|shape|traverse|document|metadata)\.cpp$") "$OUT/svg_check_glue.o" -o "$OUT/fuzz_svg_micro_syntax" \
  build/dev/libkelvane_geo.a build/dev/libkelvane_lib.a build/dev/libkelvane_prof.a build/dev/libclipper2.a \
  -ltbb -lfreetype -lfontconfig -lzstd
"$OUT/fuzz_svg_micro_syntax" -max_total_time="$SECONDS_TO_RUN" -max_len=512 -timeout=5 \
  "$OUT/corpus" tests/data/svg_fuzz
