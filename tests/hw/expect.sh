# Checks for the shell test scripts (faults.sh, tests/vm/guest/): one "ok:"
# or "FAIL:" line each; $fails counts the failures.
fails=0

# expect_lines <what> <patterns, one a line> <output>: as many lines, each
# matching its pattern, in which only * is special (any text: a value that
# differs between cards).
expect_lines() {
    if printf '%s\n' "$3" | awk -v want="$2" '
        BEGIN { n = split(want, w, "\n") }
        { got[NR] = $0 }
        END {
            if (NR != n) exit 1
            for (i = 1; i <= n; ++i) {
                p = w[i]; gsub(/[][\\.^$+?(){}|]/, "\\\\&", p); gsub(/\*/, ".*", p)
                if (got[i] !~ ("^" p "$")) exit 1
            }
        }'; then
        echo "ok: $1"
    else
        printf 'FAIL: %s\n  expected:\n%s\n  got:\n%s\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}

# expect_line <what> <text> <file>: the file has a line with the text.
expect_line() {
    if grep -qF -- "$2" "$3"; then
        echo "ok: $1"
    else
        printf 'FAIL: %s\n  no line with: %s\n  in:\n%s\n' "$1" "$2" "$(cat "$3")"
        fails=$((fails + 1))
    fi
}
