#!/usr/bin/env python3
"""Fails on a co_await of a call that passes a temporary with a destructor by value, which GCC 12
destroys twice (src/service/CONVENTIONS.md, "Await by name"). Usage: await_by_name.py FOLDER..."""
import pathlib
import re
import sys

AWAIT = re.compile(r"co_await\s+([A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*)*)\s*\(")
BY_VALUE_ARG = re.compile(r"std::move\(|std::string\(|\.string\(\)")


def arguments(text: str, open_paren: int) -> str:
    depth = 0
    for i in range(open_paren, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[open_paren + 1 : i]
    return text[open_paren + 1 :]


def captures_by_value(args: str) -> bool:
    capture = re.search(r"\[([^\]]*)\]", args)
    if not capture:
        return False
    items = [c.strip() for c in capture.group(1).split(",") if c.strip()]
    return any(not (c.startswith("&") or c == "this") for c in items)


def faults(path: pathlib.Path):
    text = path.read_text(encoding="utf-8")
    text = re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), text)  # comments keep their length
    for m in AWAIT.finditer(text):
        callee = m.group(1)
        if callee == "std::move":
            continue
        args = arguments(text, m.end() - 1)
        line = text.count("\n", 0, m.start()) + 1
        if BY_VALUE_ARG.search(args):
            yield f"{path}:{line}: co_await {callee}(...) passes a temporary by value: await it by name"
        elif callee.endswith("run_blocking") and captures_by_value(args):
            yield f"{path}:{line}: co_await run_blocking(...) with a by-value capture: await it by name"


def main() -> int:
    found = []
    for folder in sys.argv[1:]:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix in (".cpp", ".h", ".cc"):
                found.extend(faults(path))
    for f in found:
        print(f)
    print(f"{len(found)} await(s) to make by name")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
