#!/bin/sh
# Every folder with a build file of its own (the areas of tests/ and bench/
# aside) has its row in the Layout table of docs/developing.md.
#   layout_test.sh <source folder>
cd "$1" || exit 2
files=$(git ls-files '*CMakeLists.txt') || exit 2
status=0
for file in $(echo "$files" | grep -v -e '^tests/.*/' -e '^bench/.*/'); do
  dir=$(dirname "$file")
  [ "$dir" = . ] && continue
  if ! grep -q "^| \`$dir/\` |" docs/developing.md; then
    echo "docs/developing.md: no Layout row for $dir/"
    status=1
  fi
done
exit $status
