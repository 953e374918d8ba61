#!/usr/bin/env python3
"""Lists the upper-case fields of ravelt's structs that the program writes
and never reads, against an allow-list of the fields known to have no
reader.

    check_dead_fields.py RAVELT_DIR ALLOWLIST [--list]

A field counts as read when some source of RAVELT_DIR uses it as a value:
`x.NAME` or `p->NAME` anywhere except on the left of an assignment, an
increment or a mutating container call (push_back, clear, resize, fill,
...), or the bare NAME inside a member function of its own struct. A field
that is only ever assigned is written-never-read: an answer or a setting
that nothing acts on. Names are matched across all structs, so a name
shared by two structs is read when either is read.

Each line of ALLOWLIST is "NAME  Struct  reason"; blank lines and lines
starting with "#" are skipped. The check fails (exit 1) when a field is
written and never read and not on the list, and when a listed field is no
longer written-never-read (it was connected or removed: take it off the
list). With --list it prints every written-never-read field and exits 0.
"""

import os
import re
import sys

IDENT_UPPER = re.compile(r"^[A-Z][A-Z0-9_]*$")
MUTATORS = {
    "push_back", "emplace_back", "pop_back", "clear", "resize", "fill", "assign",
    "insert", "erase", "reserve", "emplace", "push", "pop", "append", "shrink_to_fit",
}
ASSIGN_OPS = ("<<=", ">>=", "+=", "-=", "*=", "/=", "%=", "|=", "&=", "^=")


def strip_code(text):
    """Blanks out comments and string and character literals, keeping
    every newline so that offsets still map to the same lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)  # digit separator: 1'000'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def match_brace(text, i):
    """Index just past the bracket that closes the one at i."""
    pairs = {"{": "}", "(": ")", "[": "]"}
    opener, closer = text[i], pairs[text[i]]
    depth = 0
    for j in range(i, len(text)):
        if text[j] == opener:
            depth += 1
        elif text[j] == closer:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(text)


def split_top(text, sep):
    """Splits at `sep` outside brackets and template angle brackets."""
    parts, depth, cur = [], 0, []
    for c in text:
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        if c == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    parts.append("".join(cur))
    return parts


def struct_members(body):
    """(names, method bodies) of one struct body (the text between its
    braces): the data members declared at its top level, and the bodies of
    the functions defined in it. Nested structs are scanned on their own."""
    names, methods = [], []
    depth0 = []  # the top-level text, statement by statement
    i, n, start = 0, len(body), 0
    while i < n:
        c = body[i]
        if c == "{":
            head = body[start:i]
            j = match_brace(body, i)
            if re.search(r"\b(struct|class|union|enum)\b", head) and "(" not in head:
                # a nested type: skip it and its declarator
                k = body.find(";", j)
                i = start = (n if k < 0 else k + 1)
                continue
            if re.search(r"\)\s*(const|noexcept|override|final|->[^{]*|\s)*$", head) or \
               re.search(r"\boperator\b", head):
                methods.append(body[i:j])
                i = start = j
                # a definition may be followed by a stray ';'
                continue
            i = j  # a brace initialiser: part of the declaration
            continue
        if c == "(":
            i = match_brace(body, i)
            continue
        if c == ";":
            depth0.append(body[start:i])
            start = i + 1
        elif c == ":" and re.search(r"\b(public|private|protected)\s*$", body[start:i]):
            start = i + 1
        i += 1
    for stmt in depth0:
        s = " ".join(stmt.split())
        if not s or re.match(r"(using|typedef|friend|static_assert|template)\b", s):
            continue
        if re.match(r"(static\s+)?(inline\s+)?(static\s+)?constexpr\b", s) or s.startswith("static "):
            continue  # constants and class-wide state are not per-object fields
        decl = re.sub(r"^(mutable|inline)\s+", "", s)
        # a function declaration: a name followed by a parameter list
        first = split_top(decl, ",")[0]
        head = re.split(r"=|\{", first, maxsplit=1)[0]
        if "(" in head and not re.search(r"\w\s*\[", head):
            continue
        for k, d in enumerate(split_top(decl, ",")):
            d = re.split(r"=|\{", d, maxsplit=1)[0]
            d = re.sub(r"\[[^\]]*\]", "", d).strip()
            m = re.search(r"(\w+)\s*(:\s*\d+)?\s*$", d)
            if m:
                names.append(m.group(1))
    return names, methods


def find_structs(path, text):
    """(struct name, field names, inline method bodies) for each struct."""
    found = []
    for m in re.finditer(r"\bstruct\s+(\w+)\s*(final\s*)?(:[^{;()]*)?\{", text):
        i = m.end() - 1
        j = match_brace(text, i)
        names, methods = struct_members(text[i + 1:j - 1])
        found.append((m.group(1), names, methods))
    return found


def classify(text, j):
    """After a use of a field that ends at j, tells whether the use writes
    the field ("w") or reads it ("r")."""
    n = len(text)
    while True:
        k = j
        while k < n and text[k] in " \t\n":
            k += 1
        if k < n and text[k] == "[":
            j = match_brace(text, k)
            continue
        m = re.match(r"(\.|->)\s*(\w+)", text[k:])
        if m:
            name = m.group(2)
            after = k + m.end()
            a = after
            while a < n and text[a] in " \t\n":
                a += 1
            if a < n and text[a] == "(":
                return "w" if name in MUTATORS else "r"
            j = after
            continue
        j = k
        break
    rest = text[j:j + 4]
    if rest.startswith("++") or rest.startswith("--"):
        return "w"
    for op in ASSIGN_OPS:
        if rest.startswith(op):
            return "w"
    if rest.startswith("=") and not rest.startswith("=="):
        return "w"
    return "r"


def updates_itself(text, i, name):
    """Whether the read at i lies in a statement that assigns to the same
    field (x.N = 100 * L - x.N): such a read only feeds the field itself."""
    k = max(text.rfind(";", 0, i), text.rfind("{", 0, i), text.rfind("}", 0, i))
    stmt = text[k + 1:i]
    m = re.match(r"\s*[\w\[\]().>\s-]*?(\.|->)\s*" + name + r"\s*(\[[^\]]*\]\s*)*(=(?!=)|[-+*/|&^%]=)", stmt)
    return m is not None and m.end() <= len(stmt)


PREFIX_STEP = re.compile(r"(\+\+|--)\s*(\w+\s*((\.|->)\s*\w+\s*|\[[^\]]*\]\s*)*)?$")


def prefix_increment(text, i):
    """Whether the field used at i (its '.' or '->', or its bare name) is
    the operand of a prefix ++ or --: ++x.N, --p->a[2].N, ++N."""
    return PREFIX_STEP.search(text[max(0, i - 120):i]) is not None


def scan(ravelt_dir):
    sources = {}
    for root, dirs, files in os.walk(ravelt_dir):
        dirs.sort()
        for f in sorted(files):
            if f.endswith((".cpp", ".hpp", ".h", ".c")):
                path = os.path.join(root, f)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    sources[os.path.relpath(path, ravelt_dir)] = strip_code(fh.read())
    owners = {}     # field name -> set of struct names
    where = {}      # (field, struct) -> header that declares it
    methods = {}    # struct name -> method bodies
    for path, text in sources.items():
        for sname, names, bodies in find_structs(path, text):
            methods.setdefault(sname, []).extend(bodies)
            for name in names:
                if IDENT_UPPER.match(name):
                    owners.setdefault(name, set()).add(sname)
                    where.setdefault((name, sname), path)
    # member functions defined outside their struct: Struct::name(...) {...}
    for path, text in sources.items():
        for m in re.finditer(r"\b(\w+)::~?(\w+)\s*\(", text):
            sname = m.group(1)
            if sname not in methods:
                continue
            close = match_brace(text, m.end() - 1)
            k = close
            tail = re.match(r"[^;{]*\{", text[k:])
            if not tail or "=" in tail.group(0):
                continue
            b = k + tail.end() - 1
            methods[sname].append(text[b:match_brace(text, b)])
    writes = {name: 0 for name in owners}
    reads = {name: 0 for name in owners}
    member_use = re.compile(r"(\.|->)\s*([A-Z][A-Z0-9_]*)\b")
    for text in sources.values():
        for m in member_use.finditer(text):
            name = m.group(2)
            if name not in owners:
                continue
            # `Struct::NAME`-style qualified names are not member accesses
            kind = "w" if prefix_increment(text, m.start()) else classify(text, m.end())
            if kind == "r" and updates_itself(text, m.start(), name):
                continue
            (writes if kind == "w" else reads)[name] += 1
    for sname, bodies in methods.items():
        for body in bodies:
            for name in [f for f, ss in owners.items() if sname in ss]:
                for m in re.finditer(r"(?<![\w.>:])" + name + r"\b", body):
                    kind = "w" if prefix_increment(body, m.start()) else classify(body, m.end())
                    (writes if kind == "w" else reads)[name] += 1
    dead = []
    for name in sorted(owners):
        if writes[name] > 0 and reads[name] == 0:
            for sname in sorted(owners[name]):
                dead.append((name, sname, where[(name, sname)]))
    return dead, len(owners)


def read_allowlist(path):
    allowed = {}
    with open(path, encoding="utf-8") as fh:
        for lineno, line in enumerate(fh, 1):
            s = line.strip()
            if not s or s.startswith("#"):
                continue
            parts = s.split(None, 2)
            if len(parts) < 3:
                print(f"{path}:{lineno}: expected NAME STRUCT REASON")
                sys.exit(2)
            allowed[(parts[0], parts[1])] = parts[2]
    return allowed


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    ravelt_dir, allow_path = argv[1], argv[2]
    if not os.path.isdir(ravelt_dir):
        print(f"{ravelt_dir}: not a folder")
        return 2
    dead, total = scan(ravelt_dir)
    if "--list" in argv[3:]:
        for name, sname, path in dead:
            print(f"{name:16s} {sname:24s} {path}")
        print(f"{len(dead)} written-never-read of {total} upper-case field names")
        return 0
    allowed = read_allowlist(allow_path)
    faults = 0
    for name, sname, path in dead:
        if (name, sname) not in allowed:
            print(f"{path}: {sname}.{name} is written and never read: "
                  f"connect it to what it feeds, or list it in {os.path.basename(allow_path)} with the reason")
            faults += 1
    dead_keys = {(name, sname) for name, sname, _ in dead}
    for key in sorted(allowed):
        if key not in dead_keys:
            print(f"{os.path.basename(allow_path)}: {key[1]}.{key[0]} is listed but is no longer "
                  f"written-never-read: take it off the list")
            faults += 1
    print(f"{len(dead)} written-never-read field(s), {len(allowed)} allowed, {faults} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
