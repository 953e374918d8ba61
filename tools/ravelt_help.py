#!/usr/bin/env python3
"""Makes ravelt's help library (the HELP keyword's topic tree) from the
manual's page docs/ravelt.md, so that the two say the same.

    tools/ravelt_help.py docs/ravelt.md > ravelt/control/ravelt.hlp
    tools/ravelt_help.py --check docs/ravelt.md ravelt/control/ravelt.hlp

The page's title (up to a ":") is the root topic (level 0); every "##"
heading is a topic of level 1, "###" of level 2, "####" of level 3; a
topic's subtopics are written last first, since the help reader shows them
in the reverse of the file's order. A heading that lists synonyms ("RUN,
GO") gives its first word as the title and names the others in the text
("Same keyword: GO"). Markdown marks are taken out, tables become one line
per row, paragraphs are folded to 76 columns; a text line
that would begin with a digit (which the help reader takes for a topic
line) is indented by a blank. --check exits with status 1 and a note when
the file differs from what the page gives.
"""
import re
import sys
import textwrap

WIDTH = 76


def plain(text):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # links: their text
    text = text.replace("**", "").replace("`", "")
    return text


def table_row(line):
    cells = [plain(c.strip()) for c in line.strip().strip("|").split("|")]
    return cells


def fold(text, indent="", hang=""):
    out = textwrap.wrap(text, WIDTH, initial_indent=indent, subsequent_indent=indent + hang,
                        break_long_words=False, break_on_hyphens=False)
    return out or [""]


def row_text(head, row):
    """One table row as a line: "NAME value: what it does (default: d)" for
    a table whose last column is the default, else "a: b; c"."""
    row = row + [""] * (len(head) - len(row))
    if len(head) >= 3 and head[-1].lower() == "default":
        name = row[0]
        if len(head) >= 4 and row[1]:
            name += " " + row[1]
        what = "; ".join(c for c in row[(2 if len(head) >= 4 else 1):-1] if c)
        text = f"{name}: {what}" if what else name
        return text + (f" (default: {row[-1]})" if row[-1] else "")
    rest = "; ".join(c for c in row[1:] if c)
    return f"{row[0]}: {rest}" if rest else row[0]


def body_lines(lines):
    """The help text of a topic's body (a list of markdown lines)."""
    out = []
    para = []
    i = 0

    def flush():
        if para:
            out.extend(fold(" ".join(para)))
            para.clear()

    while i < len(lines):
        line = lines[i]
        if not line.strip():
            flush()
        elif line.startswith("    "):  # a code block: kept as it stands
            flush()
            out.append("  " + line[4:].rstrip())
        elif line.lstrip().startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                if not re.match(r"^\s*\|[\s|:-]*\|\s*$", lines[i]):
                    rows.append(table_row(lines[i]))
                i += 1
            head, rows = rows[0], rows[1:]
            for r in rows:
                out.extend(fold(row_text(head, r), indent="", hang="    "))
            continue
        elif re.match(r"^\s*- ", line):
            flush()
            item = [line.strip()[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip() \
                    and not re.match(r"^\s*- ", lines[i]):
                item.append(lines[i].strip())
                i += 1
            out.extend(fold("- " + plain(" ".join(item)), indent="", hang="  "))
            continue
        else:
            para.append(plain(line.strip()))
        i += 1
    flush()
    # a text line must not begin with a digit (that makes a topic line)
    return [(" " + l if l[:1].isdigit() else l) for l in out if l.strip()]


def make_library(page):
    lines = page.splitlines()
    topics = []  # (level, title, body lines)
    current = None
    for line in lines:
        m = re.match(r"^(#{1,4}) (.*)$", line)
        if m:
            level = len(m.group(1)) - 1
            heading = plain(m.group(2)).strip()
            if level == 0:
                heading = heading.split(":")[0].strip()  # the program's name
            names = [n.strip() for n in heading.split(",")] if level == 3 else [heading]
            current = [level, names[0], []]
            if len(names) > 1:
                current[2].append("Same keyword: " + ", ".join(names[1:]) + ".")
                current[2].append("")
            topics.append(current)
        elif current is not None:
            current[2].append(line)
    if not topics or topics[0][0] != 0:
        raise SystemExit("ravelt_help.py: the page must begin with a level-1 title")
    # the tree of the headings; the help reader lists a topic's subtopics
    # in the reverse of their order in the file, so each topic's subtopics
    # are written last first, to be shown in the page's order
    nodes = [{"level": l, "title": t, "body": b, "children": []} for l, t, b in topics]
    stack = [nodes[0]]
    for n in nodes[1:]:
        while stack and stack[-1]["level"] >= n["level"]:
            stack.pop()
        if not stack:
            raise SystemExit("ravelt_help.py: a heading above the page's title")
        stack[-1]["children"].append(n)
        stack.append(n)
    out = []

    def emit(n, depth):
        out.append(f"{depth} {n['title']}")
        out.extend(body_lines(n["body"]))
        if depth == 0:
            out.append("Type the beginning of a topic's name to read it; RETURN goes back.")
        for c in reversed(n["children"]):
            emit(c, depth + 1)

    emit(nodes[0], 0)
    return "\n".join(out) + "\n"


def main(argv):
    check = False
    if argv[:1] == ["--check"]:
        check, argv = True, argv[1:]
    if len(argv) != (2 if check else 1):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[0], encoding="utf-8") as f:
        library = make_library(f.read())
    if not check:
        sys.stdout.write(library)
        return 0
    with open(argv[1], encoding="utf-8") as f:
        shipped = f.read()
    if shipped != library:
        sys.stderr.write(f"{argv[1]} differs from what {argv[0]} gives: run\n"
                         f"  tools/ravelt_help.py {argv[0]} > {argv[1]}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
