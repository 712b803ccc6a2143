#!/usr/bin/env python3
"""Every relative link of the README and of the pages in docs/ names a file
of the tree, and a link to a heading (#...) names a heading of that page, as
the pages' renderer makes its anchors; the README links every page of docs/.
Links in code blocks and code spans are text, not links.
    doc_links_test.py <source folder>"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def prose(text: str) -> str:
    """The page without its fenced and indented code blocks and code spans."""
    text = re.sub(r"^```.*?^```[^\n]*$", "", text, flags=re.M | re.S)
    text = re.sub(r"(^|\n\n)((?: {4,}[^\n]*\n?)+)", r"\1", text)
    return re.sub(r"`[^`]*`", "", text)


def anchors(page: Path) -> set:
    found = set()
    for heading in re.findall(r"^#+ (.*)$", prose(page.read_text()) if page.suffix == ".md" else "", flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug)
    return found


def main() -> int:
    root = Path(sys.argv[1]).resolve()
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    faults = []
    linked = set()
    for page in pages:
        for target in LINK.findall(prose(page.read_text())):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):  # http:, mailto: ...
                continue
            path, _, anchor = target.partition("#")
            file = (page.parent / path).resolve() if path else page
            if not file.exists():
                faults.append(f"{page.relative_to(root)}: {target}: no such file")
                continue
            if page == pages[0]:
                linked.add(file)
            if anchor and anchor not in anchors(file):
                faults.append(f"{page.relative_to(root)}: {target}: no such heading in {file.relative_to(root)}")
    for page in pages[1:]:
        if page not in linked:
            faults.append(f"README.md: no link to {page.relative_to(root)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
