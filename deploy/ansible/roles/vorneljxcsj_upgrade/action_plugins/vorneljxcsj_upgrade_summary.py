# -*- coding: utf-8 -*-
# The rollout's summary, on the controller after each wave: writes summary.json and summary.csv
# into the rollout's folder (updated wave after wave) and, when the rollout ends (its last wave,
# or a wave that stops it), prints the table: the counts per outcome, the failures first with
# their reason, the rest, and a ready --limit line for the stores to try again.
from __future__ import annotations

import csv
import io
import json
import os

from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

DOCUMENTATION = r"""
name: vorneljxcsj_upgrade_summary
short_description: Sum a vorneljxcsj rollout up on the controller
description: Internal to the role vorneljxcsj_upgrade.
"""

display = Display()

GOOD = ("applied", "already-applied", "would-upgrade")
WORDS = {
    "not-reached": "not reached",
    "not-run": "not run (wave stopped)",
    "not-yet": "not run yet",
    "failed": "failed",
}
COLUMNS = ("store", "outcome", "words", "status", "meaning", "reason", "failed_scripts",
           "backup_file", "package_identity")


def one_line(text):
    return " | ".join(line.strip() for line in str(text or "").splitlines() if line.strip())


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        hostvars = task_vars["hostvars"]
        stores = list(args["stores"])
        wave = set(args.get("wave") or [])
        folder = args["dir"]
        limit = float(args.get("max_fail_percentage") or 0)
        precheck = args.get("precheck_failed") or ""

        def fact(store, name):
            try:
                return hostvars[store].get(name)
            except Exception:  # a store whose variables cannot be read has no result
                return None

        def outcome(store):
            kept = fact(store, "vorneljxcsj_upgrade_kept") or {}
            return fact(store, "vorneljxcsj_upgrade_result") or kept.get("vorneljxcsj_upgrade_result")

        results = {store: outcome(store) for store in stores}
        started = {store: fact(store, "vorneljxcsj_upgrade_wave") is not None for store in stores}
        active = set(args.get("active") or stores)
        at_work = [s for s in wave if not results.get(s) and s in active]
        if args.get("wait_for_wave") and at_work and not precheck:
            # A store of this wave is still at work (the free strategy): the last one sums up.
            # One lost on the way (out of the play, no outcome) is waited for no longer.
            result["skipped"] = True
            return result
        # As Ansible counts them: a store lost on the way fails its wave too.
        wave_failed = [s for s in wave if not results.get(s) or results[s]["outcome"] not in GOOD]
        stopped = bool(precheck) or (wave and (len(wave_failed) == len(wave)
                                               or len(wave_failed) / len(wave) > limit / 100.0))
        rows = []
        for store in stores:
            r = results.get(store)
            if r:
                row = dict(r)
            elif precheck:
                row = {"outcome": "not-run", "meaning": "the pre-check failed: " + precheck}
            elif started[store]:
                row = {"outcome": "not-reached", "meaning": "the host was lost during the run; its outcome is unknown"}
            elif stopped:
                row = {"outcome": "not-run", "meaning": "an earlier wave stopped the rollout"}
            else:
                row = {"outcome": "not-yet", "meaning": "waits for a later wave"}
            row.setdefault("words", WORDS.get(row["outcome"], row["outcome"]))
            row["store"] = store
            rows.append(row)
        done = all(results.get(s) for s in stores) or stopped

        counts = {}
        for row in rows:
            counts[row["words"]] = counts.get(row["words"], 0) + 1
        retry = [row["store"] for row in rows if row["outcome"] not in GOOD]
        summary = {
            "rollout": os.path.basename(folder.rstrip("/")),
            "mode": args.get("mode", "run"),
            "package": args.get("package", ""),
            "complete": bool(done),
            "stopped": bool(stopped) and not all(results.get(s) for s in stores),
            "counts": counts,
            "retry_limit": ",".join(retry),
            "stores": [{c: row.get(c, "") for c in COLUMNS} for row in rows],
        }
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self._write(os.path.join(folder, "summary.json"), json.dumps(summary, indent=2, ensure_ascii=False) + "\n")
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(COLUMNS)
        for row in summary["stores"]:
            writer.writerow([one_line(row[c]) if row[c] is not None else "" for c in COLUMNS])
        self._write(os.path.join(folder, "summary.csv"), text.getvalue())

        result["changed"] = False
        result["summary"] = summary
        # A wave that failed whole ends the play by Ansible's own rule (and its exit status).
        result["stop_rollout"] = bool(stopped) and len(wave_failed) < len(wave)
        if not done:
            return result
        table = self._table(rows, counts, retry, folder, summary)
        result["msg"] = table
        # Kept as table.txt, and printed by whoever wrote it first: under the free strategy two
        # stores may both see their wave end.
        try:
            fd = os.open(os.path.join(folder, "table.txt"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        except FileExistsError:
            return result
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("\n".join(table) + "\n")
        # Shown whatever the callback's display settings: the table is the rollout's answer.
        display.display("\n".join(table))
        return result

    @staticmethod
    def _table(rows, counts, retry, folder, summary):
        lines = ["", "ROLLOUT SUMMARY (%s%s) %s" % (
            "dry run, " if summary["mode"] == "check" else "",
            "stopped" if summary["stopped"] else "complete", folder)]
        lines.append("  " + ", ".join("%s: %d" % (k, v) for k, v in sorted(counts.items())))
        width = max([len(r["store"]) for r in rows] + [5])
        head = "%-*s  %-24s  %-6s  %-14s  %s" % (width, "store", "outcome", "failed", "backup file", "reason")
        lines.append(head)
        failures = [r for r in rows if r["outcome"] not in GOOD]
        others = [r for r in rows if r["outcome"] in GOOD]
        for r in failures + others:
            reason = ""
            if r["outcome"] not in GOOD:
                reason = one_line(r.get("meaning"))
                if r.get("reason") and one_line(r["reason"]) not in reason:
                    reason += " -- " + one_line(r["reason"])
            lines.append("%-*s  %-24s  %-6s  %s  %s" % (
                width, r["store"], r["words"], r.get("failed_scripts", "") or 0,
                r.get("backup_file") or "-", reason))
        if retry:
            lines.append("to try again: --limit '%s'" % ",".join(retry))
        else:
            lines.append("nothing to try again")
        return lines

    @staticmethod
    def _write(path, text):
        temporary = path + ".new"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
