#!/bin/sh
# The version is written once, as PROJECT_VERSION (project() in the root
# CMakeLists.txt): the man pages, the libraries and the Python package take it
# from there, and debian/changelog, which keeps its own (Debian's rule), names
# the same upstream version.
#   version_test.sh <source folder> <build folder> <PROJECT_VERSION>
src=$1
build=$2
version=$3
status=0
fail() { echo "$*"; status=1; }

# debian/changelog's first entry: [epoch:]upstream[-revision]
upstream=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$src/debian/changelog" | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//')
[ "$upstream" = "$version" ] || fail "debian/changelog: upstream version $upstream, the project's is $version"

for page in tool/qdx5120.1 testapp/QDX5120_VC.1; do
  [ -f "$build/$page" ] || continue  # a build without the program
  grep -qx "\.ds qdx-version $version" "$build/$page" ||
    fail "$build/$page: not version $version: $(grep '^\.ds qdx-version' "$build/$page")"
done
for lib in libqdx5120 libCH365DLL; do
  [ -f "$build/bin/$lib.so.$version" ] || fail "$build/bin: no $lib.so.$version"
done

# Nowhere else is the version written out.
cd "$src" || exit 2
others=$(git grep -l -F "$version" -- CMakeLists.txt '*/CMakeLists.txt' '*.1' python ':!CMakeLists.txt')
[ -z "$others" ] || fail "the version $version written out in: $others"
exit $status
