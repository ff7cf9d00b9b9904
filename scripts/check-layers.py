#!/usr/bin/env python3
"""Checks that the includes of src/ follow the layers of docs/architecture.md.

- A file of src/core/ includes no Qt header and nothing of src/gui/ or src/app/.
- An area includes only its own area and the areas below it (the lists below,
  bottom first); the windows (src/gui/) may include every core area.
- No include circle between files (a .h and its .cpp count as one unit).

Prints each include that breaks a rule with its file and line, and exits 1;
exits 0 when every include follows them. --self-test shows, on a small tree of
its own, that an upward include and a circle are caught.

Usage: scripts/check-layers.py [SRC_DIR] | --self-test
"""
import os
import shutil
import re
import sys
import tempfile

# Bottom first: an area may include the areas that stand before it.
CORE_LAYERS = [
    "log", "net", "platform", "json", "text", "settings", "audio", "transcript", "notes",
    "catalogue", "contacts", "dialogue", "transcription", "models",
]
GUI_LAYERS = [
    "widgets", "log", "player", "models", "settings", "notes", "transcription", "recordings", "main",
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Za-z]|qt[0-9]?/)")


def layer_of(path):
    """(tree, area, rank) of a path relative to src/, or None outside the trees."""
    parts = path.split("/")
    if parts[0] == "app":
        return ("app", "app", 0)
    if parts[0] not in ("core", "gui") or len(parts) < 3:
        return None
    layers = CORE_LAYERS if parts[0] == "core" else GUI_LAYERS
    area = parts[1]
    return (parts[0], area, layers.index(area) if area in layers else -1)


def includes_of(src, path):
    with open(os.path.join(src, path), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1) == "<", match.group(2)


def breach(own, target, system):
    """Why an include of `target` from a file in layer `own` breaks the order, or None."""
    tree, area, rank = own
    if system:
        if tree == "core" and QT_HEADER.match(target):
            return "a core file includes a Qt header"
        return None
    other = layer_of(target)
    if other is None:
        return None
    other_tree, other_area, other_rank = other
    if tree == "core" and other_tree != "core":
        return f"a core file includes {other_tree}/"
    if tree == "gui" and other_tree == "app":
        return "a window includes app/"
    if tree == other_tree and tree != "app" and other_rank > rank:
        return f"{tree}/{area} is below {tree}/{other_area}"
    return None


def find_circle(edges):
    """One include circle among the units, as a list, or None."""
    state = {}
    stack = []

    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for target in sorted(edges.get(unit, ())):
            if state.get(target) == "open":
                return stack[stack.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        stack.pop()
        state[unit] = "done"
        return None

    sys.setrecursionlimit(max(10000, 4 * len(edges)))
    for unit in sorted(edges):
        if unit not in state:
            found = visit(unit)
            if found:
                return found
    return None


def check(src):
    problems = []
    edges = {}
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(folder, name), src).replace(os.sep, "/")
            own = layer_of(path)
            if own is None:
                problems.append(f"{path}: outside src/core/<area>/, src/gui/<area>/ and src/app/")
                continue
            if own[2] < 0:
                problems.append(f"{path}: the area {own[0]}/{own[1]} has no place in the layers "
                                "(add it to scripts/check-layers.py and docs/architecture.md)")
                continue
            unit = os.path.splitext(path)[0]
            for number, system, target in includes_of(src, path):
                why = breach(own, target, system)
                if why:
                    problems.append(f"{path}:{number}: #include {'<' if system else chr(34)}{target}"
                                    f"{'>' if system else chr(34)}: {why}")
                if not system:
                    target_unit = os.path.splitext(target)[0]
                    if target_unit != unit:
                        edges.setdefault(unit, set()).add(target_unit)
    circle = find_circle(edges)
    if circle:
        problems.append("include circle: " + " -> ".join(circle))
    return problems


def self_test():
    def tree(files):
        root = tempfile.mkdtemp(prefix="layers-")
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        return root

    good = {
        "core/log/Log.h": "#pragma once\n#include <string>\n",
        "core/catalogue/Catalogue.cpp": '#include "core/log/Log.h"\n',
        "gui/main/FormMain.cpp": '#include <QWidget>\n#include "core/catalogue/Catalogue.h"\n',
        "app/main.cpp": '#include "gui/main/FormMain.h"\n',
    }
    cases = [
        ("the layers as they should be", {}, None),
        ("an upward include", {"core/log/Log.cpp": '#include "core/catalogue/Catalogue.h"\n'},
         "core/log is below core/catalogue"),
        ("Qt in the core", {"core/log/Log.cpp": "#include <QString>\n"}, "includes a Qt header"),
        ("a window in the core", {"core/log/Log.cpp": '#include "gui/main/FormMain.h"\n'}, "includes gui/"),
        ("an area without a place", {"core/extra/Extra.h": "#pragma once\n"}, "has no place"),
        ("a circle inside an area", {"core/log/A.h": '#include "core/log/B.h"\n',
                                     "core/log/B.h": '#include "core/log/A.h"\n'}, "include circle"),
    ]
    failed = 0
    for title, extra, expected in cases:
        root = tree({**good, **extra})
        try:
            problems = check(root)
        finally:
            shutil.rmtree(root)
        caught = any(expected in p for p in problems) if expected else not problems
        print(f"{'ok' if caught else 'FAILED'}: {title}" + (f" ({problems})" if not caught else ""))
        failed += not caught
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    problems = check(os.path.normpath(src))
    for problem in problems:
        print(problem)
    if not problems:
        print("The includes of src/ follow the layers.")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
