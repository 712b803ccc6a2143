#!/bin/sh
# scripts/format.sh in a scratch repository with the house .clang-format:
# --check names the file that is off and fails, changing nothing; without
# --check it formats that file; then --check passes.
#   format_sh_test.sh <source folder> <scratch folder>
set -u
src=$1
box=$2/format_sh_test
rm -rf "$box" && mkdir -p "$box/scripts" "$box/lib" || exit 2
cp "$src/scripts/format.sh" "$box/scripts/" && cp "$src/.clang-format" "$box/" || exit 2
cd "$box" || exit 2
printf 'int  f( int a ){return a;}\n' > lib/off.cpp
printf 'int g(int a)\n{\n    a += 1;\n    return a;\n}\n' > lib/in.cpp
git init -q . && git add -A || exit 2
fail() { echo "FAIL: $*"; exit 1; }

out=$(scripts/format.sh --check 2>&1) && fail "--check passed on an unformatted file"
echo "$out" | grep -q 'lib/off.cpp' || fail "--check did not name lib/off.cpp: $out"
echo "$out" | grep -q 'lib/in.cpp' && fail "--check named a formatted file: $out"
grep -q 'int  f' lib/off.cpp || fail "--check changed a file"

scripts/format.sh || fail "format.sh failed"
grep -qx 'int f(int a) { return a; }' lib/off.cpp || fail "lib/off.cpp not formatted: $(cat lib/off.cpp)"
scripts/format.sh --check || fail "--check failed after formatting"
echo ok
