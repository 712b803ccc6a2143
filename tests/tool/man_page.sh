#!/bin/sh
# man_page.sh PAGE...: each man page is ASCII (its Chinese texts are groff
# escapes, so no locale misreads it), renders without a single groff warning
# both in a UTF-8 locale and in the C locale, where those texts show as code
# points, and shows no unfilled build placeholder (a page read from the source
# tree leaves the version out, a built one has it).
failed=0
for page in "$@"; do
    if LC_ALL=C grep -n "$(printf '[^\t -~]')" "$page"; then
        echo "$page: bytes other than printable ASCII (write them as \\[uXXXX])"
        failed=1
    fi
    for locale in C.UTF-8 C; do
        out=$(LC_ALL=$locale MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
        if [ -n "$out" ]; then
            echo "$page: LC_ALL=$locale man:"
            echo "$out"
            failed=1
        fi
    done
    for device in utf8 ascii; do
        out=$(groff -ww -z -man -T$device "$page" 2>&1)
        if [ -n "$out" ]; then
            echo "$page: groff -T$device:"
            echo "$out"
            failed=1
        fi
    done
    if LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -n '@[A-Z_]*@'; then
        echo "$page: shows a build placeholder"
        failed=1
    fi
done
exit $failed
