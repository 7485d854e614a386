#!/usr/bin/python3
"""Cancels long batches through python-tds (a second TDS client besides FreeTDS).

usage: cancel_pytds.py PORT USER PASSWORD
Each batch runs with a one-second query timeout; pytds then sends an attention and, on the
next request, reads up to the acknowledgement. Exits 0 when every batch was cut short and the
connection answered a plain query afterwards.
"""
import sys
import time

import pytds
from pytds import tds_base

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]

# Batches that are cut short in different places: before any output, and after a result set
# and a row count have already gone out.
BATCHES = [
    "WAITFOR DELAY '00:00:30'",
    "select 1 as a\ncreate table #t (n int)\ninsert into #t values (1)\nWAITFOR DELAY '00:00:30'",
]

failures = []
with pytds.connect(server="127.0.0.1", port=port, user=user, password=password,
                   database="shop", timeout=1, login_timeout=10, autocommit=True) as conn:
    for batch in BATCHES:
        start = time.monotonic()
        try:
            with conn.cursor() as cur:
                cur.execute(batch)
                while cur.nextset():
                    pass
            failures.append("not cut short: %r" % batch)
        except tds_base.TimeoutError:
            pass
        if time.monotonic() - start > 15:
            failures.append("cancel took too long: %r" % batch)
        with conn.cursor() as cur:
            cur.execute("select 'still here'")
            row = cur.fetchone()
            if row is None or row[0] != "still here":
                failures.append("after %r the connection answered %r" % (batch, row))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
