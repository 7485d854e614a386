#!/usr/bin/env python3
"""Reads a jxcupgrade report once for a test: its check against the schema and every value in it.

usage: report-values.py REPORT.json
Prints one line per value, "PATH<TAB>JSON": PATH its keys and list indexes joined with "/",
JSON the value as JSON text (objects and lists too). Then a line holding only "\x1e" and what
scripts/validate-report.py said about the report, nothing when it is valid.
"""
import contextlib
import io
import json
import pathlib
import runpy
import sys

validator = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "validate-report.py"


def values(at, value):
    yield at, json.dumps(value, ensure_ascii=False)
    if isinstance(value, dict):
        items = value.items()
    elif isinstance(value, list):
        items = enumerate(value)
    else:
        return
    for key, inner in items:
        yield from values(f"{at}/{key}" if at else str(key), inner)


def main(path):
    problems = io.StringIO()
    with contextlib.redirect_stderr(problems):
        status = runpy.run_path(str(validator))["main"]([path])
    if status != 0 and not problems.getvalue():
        problems.write("validate-report.py failed\n")
    try:
        report = json.loads(pathlib.Path(path).read_bytes().decode("utf-8"))
    except (OSError, ValueError):
        report = None
    if report is not None:
        for at, text in values("", report):
            print(f"{at}\t{text}")
    print("\x1e")
    print(problems.getvalue(), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
