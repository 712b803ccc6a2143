#!/bin/sh
# man_page.sh PAGE: the man page is ASCII (its Chinese texts are groff
# escapes, so no locale misreads it) and renders without a single groff
# warning both in a UTF-8 locale and in the C locale, where those texts show
# as code points.
page=$1
failed=0
if LC_ALL=C grep -n "$(printf '[^\t -~]')" "$page"; then
    echo "$page: bytes other than printable ASCII (write them as \\[uXXXX])"
    failed=1
fi
for locale in C.UTF-8 C; do
    out=$(LC_ALL=$locale MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
    if [ -n "$out" ]; then
        echo "LC_ALL=$locale man:"
        echo "$out"
        failed=1
    fi
done
for device in utf8 ascii; do
    out=$(groff -ww -z -man -T$device "$page" 2>&1)
    if [ -n "$out" ]; then
        echo "groff -T$device:"
        echo "$out"
        failed=1
    fi
done
exit $failed
