#!/usr/bin/env python3
"""The README and the pages of docs/ are text a terminal shows: prose lines
are at most 100 characters, unless a line is one word or code span that
cannot be broken (tables and code blocks are left as they must be).  The
README starts with the two set-up commands.
    doc_wrap_test.py <source folder>"""
import re
import sys
from pathlib import Path

WIDTH = 100
WORD = re.compile(r"(?:`[^`]*`|[^\s`])+")


def prose_lines(text: str):
    """(line number, line) of every line outside code blocks and tables."""
    fenced = False
    previous = ""
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        indented_code = line.startswith("    ") and (previous.strip() == "" or previous.startswith("    ")) \
            and not re.match(r"\s*([-*]|\d+\.)\s", line)
        if not fenced and not indented_code and not line.lstrip().startswith("|") and line.strip():
            yield number, line
        if fenced or indented_code or line.strip() == "":
            previous = line if not fenced else "    "
        else:
            previous = line


def main() -> int:
    root = Path(sys.argv[1])
    faults = []
    for page in [root / "README.md"] + sorted((root / "docs").glob("*.md")):
        for number, line in prose_lines(page.read_text()):
            if len(line) > WIDTH and len(WORD.findall(re.sub(r"^\s*([-*]|\d+\.)\s", "", line))) > 1:
                faults.append(f"{page.relative_to(root)}:{number}: {len(line)} characters: {line[:60]}...")
    readme = (root / "README.md").read_text()
    first_code = re.search(r"^    \S.*(?:\n    .*)*", readme, flags=re.M)
    commands = [line.split("#")[0].strip() for line in first_code.group(0).split("\n")] if first_code else []
    if commands != ["scripts/run.sh", "scripts/test.sh"]:
        faults.append(f"README.md: the first commands are {commands}, not scripts/run.sh and scripts/test.sh")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
