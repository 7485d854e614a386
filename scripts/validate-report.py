#!/usr/bin/env python3
"""Checks run reports of jxcupgrade against docs/report.schema.json.

usage: validate-report.py REPORT.json...
Exit 0 when every report is valid, 1 (with each problem on stderr) otherwise.
"""
import json
import pathlib
import sys

import jsonschema

schema_path = pathlib.Path(__file__).resolve().parent.parent / "docs" / "report.schema.json"


def main(paths):
    if not paths:
        print(__doc__, file=sys.stderr)
        return 64
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    for path in paths:
        try:
            report = json.loads(pathlib.Path(path).read_bytes().decode("utf-8"))
        except (OSError, ValueError) as e:
            print(f"{path}: not a JSON document in UTF-8: {e}", file=sys.stderr)
            bad += 1
            continue
        for error in validator.iter_errors(report):
            where = "/".join(str(p) for p in error.absolute_path) or "(top)"
            print(f"{path}: {where}: {error.message}", file=sys.stderr)
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
