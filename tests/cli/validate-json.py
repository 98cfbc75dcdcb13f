#!/usr/bin/env python3
"""validate-json.py SCHEMA DOCUMENT...: checks JSON documents against a JSON
Schema (draft 2020-12) with the jsonschema package; prints "valid" or each
error with where it is, and exits 1 when a document is invalid."""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("validate-json: the jsonschema package is missing (Debian: python3-jsonschema)")

schema = json.load(open(sys.argv[1], encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failed = False
for name in sys.argv[2:]:
    with open(name, encoding="utf-8") as f:
        document = json.load(f)
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
        failed = True
        where = "/".join(str(p) for p in error.absolute_path)
        print(f"{name}: /{where}: {error.message}")
print("invalid" if failed else "valid")
sys.exit(1 if failed else 0)
