#!/usr/bin/env python3
"""Holds every copy of the table of options (velm4/front/options.h) to it.

The table's dump (options_json) gives each design option's name, value form
and the defaults of `test` and `study`. They must be the defaults of
Python's velm4.test and velm4.study (velm4/__init__.py) and of its stub
(__init__.pyi), of R's velm4.test and velm4.study (r/velm4/R/velm4.R), and
of the option tables of docs/test.md and docs/study.md, with the value
forms those tables show; the warning codes the library gives must be the
ones docs/test.md lists.

    check_options.py OPTIONS_JSON_PROGRAM SOURCE_DIR
"""
import ast
import json
import os
import re
import subprocess
import sys

# Keywords and arguments of the bindings that are no design option.
NOT_OPTIONS = {"threads", "alpha"}
# The lengths: left out (None, NULL), the table's defaults stand.
LENGTHS = {"nobs", "nobs1", "nobs2"}

failures = []


def fail(where, message):
    failures.append(f"{where}: {message}")


def wanted(table, command):
    key = command + "_default"
    return {o["name"]: o[key] for o in table if o[key] is not None}


def typed_python(v):
    """A keyword's default as the options are typed ("" for a flag off)."""
    if v is None:
        return None
    if isinstance(v, bool):
        return "true" if v else ""
    if isinstance(v, (int, float)):
        return repr(v)
    return str(v)


def check_defaults(where, got, want):
    """got: name -> typed default (None: left out) of one function."""
    for name, default in want.items():
        if name not in got:
            fail(where, f"has no {name} (the table's default is {default!r})")
        elif got[name] is None:
            if name not in LENGTHS:
                fail(where, f"{name} defaults to nothing, the table to {default!r}")
        elif got[name] != default:
            fail(where, f"{name} defaults to {got[name]!r}, the table to {default!r}")
    for name in got:
        if name not in want and name not in NOT_OPTIONS:
            fail(where, f"{name} is no option of the table")


def python_functions(path):
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and node.name in ("test", "study"):
            args = node.args
            got = {}
            for a, d in zip(args.kwonlyargs, args.kw_defaults):
                got[a.arg] = typed_python(ast.literal_eval(d)) if d is not None else "<required>"
            got = {k: v for k, v in got.items() if v != "<required>"}
            out[node.name] = got
    return out


def r_functions(path):
    text = open(path, encoding="utf-8").read()
    out = {}
    for name in ("test", "study"):
        m = re.search(r"^velm4\." + name + r" <- function\(", text, re.M)
        if not m:
            fail(path, f"no velm4.{name}")
            continue
        depth, i = 1, m.end()
        start = i
        while depth > 0:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        args, depth, cur = [], 0, ""
        for ch in text[start:i - 1]:
            if ch == "," and depth == 0:
                args.append(cur)
                cur = ""
                continue
            depth += {"(": 1, ")": -1}.get(ch, 0)
            cur += ch
        args.append(cur)
        got = {}
        for a in args:
            if "=" not in a:
                continue  # a series without default
            k, v = (s.strip() for s in a.split("=", 1))
            if v == "NULL":
                got[k] = None
            elif v in ("TRUE", "FALSE"):
                got[k] = "true" if v == "TRUE" else ""
            elif v.startswith('"'):
                got[k] = v.strip('"')
            elif re.fullmatch(r"-?[0-9.e+]+", v):
                got[k] = repr(float(v)) if "." in v else str(int(float(v)))
            else:
                got[k] = v  # c(...): no design option
        out[name] = got
    return out


def docs_table(path, where):
    """name -> (value form, default) from the first option table of a page."""
    lines = open(path, encoding="utf-8").read().splitlines()
    start = lines.index("| option | default | meaning |")
    rows = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        forms = re.findall(r"`--([a-z0-9-]+)((?: [^`]*)?)`", cells[0])
        defaults = [d.strip().strip("`") for d in cells[1].split(", ")] if cells[1] else [""]
        if len(defaults) != len(forms):
            defaults = [cells[1].strip("`")] * len(forms)
        for (name, form), default in zip(forms, defaults):
            rows[name] = (form.strip().replace("\\|", "|"), default, line)
    return rows


def check_docs(path, table, command):
    rows = docs_table(path, path)
    for o in table:
        default = o[command + "_default"]
        if default is None:
            continue
        name = o["name"]
        if name not in rows:
            # nobs1 and nobs2 are told in nobs's row.
            if not (name in ("nobs1", "nobs2") and "nobs" in rows and f"`--{name} N`" in rows["nobs"][2]):
                fail(path, f"the option table has no --{name}")
            continue
        form, shown, _ = rows[name]
        if form != o["value"]:
            fail(path, f"--{name} is shown as {form!r}, the table's form is {o['value']!r}")
        if shown != default:
            fail(path, f"--{name} defaults to {shown!r}, the table to {default!r}")


def check_warnings(path, codes):
    text = open(path, encoding="utf-8").read()
    section = text[text.index("## Warnings"):]
    section = section[:section.index("\n## ", 3)]
    listed = re.findall(r"^\| `([a-z_]+)` \|", section, re.M)
    if sorted(listed) != sorted(codes):
        fail(path, f"the warnings table lists {sorted(listed)}, the library gives {sorted(codes)}")


def main():
    program, source = sys.argv[1], sys.argv[2]
    dump = json.loads(subprocess.run([program], check=True, capture_output=True, text=True).stdout)
    table = dump["options"]
    for stub in ("__init__.py", "__init__.pyi"):
        path = os.path.join(source, "python", "velm4", stub)
        found = python_functions(path)
        for command in ("test", "study"):
            if command not in found:
                fail(path, f"no {command}()")
                continue
            check_defaults(f"{path}: {command}()", found[command], wanted(table, command))
    path = os.path.join(source, "r", "velm4", "R", "velm4.R")
    for command, got in r_functions(path).items():
        if command == "test":
            got = {k: v for k, v in got.items() if k not in ("x", "y")}
        check_defaults(f"{path}: velm4.{command}", got, wanted(table, command))
    check_docs(os.path.join(source, "docs", "test.md"), table, "test")
    check_docs(os.path.join(source, "docs", "study.md"), table, "study")
    check_warnings(os.path.join(source, "docs", "test.md"), dump["warnings"])
    for f in failures:
        print(f)
    if failures:
        sys.exit(1)
    print(f"{len(table)} options and {len(dump['warnings'])} warning codes agree with the bindings and the docs")


if __name__ == "__main__":
    main()
