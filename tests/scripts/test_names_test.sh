#!/bin/sh
# Tests are named one way: a C++ file that holds gtest cases is called
# <what>_test.cpp, every gtest folder gives its cases a TEST_PREFIX, and every
# other test is named <area>.<what>.
#   test_names_test.sh <source folder>
cd "$1" || exit 2
status=0
for file in $(git grep -l -E '^TEST(_F|_P)?\(' -- 'tests/*.cpp'); do
  case "$file" in
    *_test.cpp) ;;
    *) echo "$file: holds tests but is not named <what>_test.cpp"; status=1 ;;
  esac
done
for file in $(git ls-files 'tests/*CMakeLists.txt'); do
  # Each gtest_discover_tests( call up to its closing parenthesis.
  calls=$(awk '/gtest_discover_tests\(/ {on=1; s=""} on {s = s " " $0} on && /\)/ {print s; on=0}' "$file")
  echo "$calls" | grep -q . || continue
  if echo "$calls" | grep -v -q 'TEST_PREFIX'; then
    echo "$file: gtest_discover_tests without TEST_PREFIX"
    status=1
  fi
done
for name in $(git grep -h -o -E 'add_test\(NAME [^ )]+' -- 'tests/*CMakeLists.txt' | sed 's/.* //'); do
  case "$name" in
    *.*) ;;
    *) echo "test $name: not named <area>.<what>"; status=1 ;;
  esac
done
exit $status
