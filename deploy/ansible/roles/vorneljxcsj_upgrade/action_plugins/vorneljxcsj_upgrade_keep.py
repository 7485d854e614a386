# -*- coding: utf-8 -*-
# Keeps one store's outcome on the controller, without a module run on any host: reads what the
# store's work handed back, writes the report, the error log and the tool's stderr into the
# store's folder of this rollout, sets vorneljxcsj_upgrade_result for the summary and ends the
# store as the run ended (changed, ok or failed, with the reason).
from __future__ import annotations

import base64
import json
import os
import re

from ansible.plugins.action import ActionBase

DOCUMENTATION = r"""
name: vorneljxcsj_upgrade_keep
short_description: Keep one store's upgrade outcome on the controller
description: Internal to the role vorneljxcsj_upgrade.
"""

# The words of the summary for each outcome.
WORDS = {
    "applied": "applied",
    "already-applied": "already applied",
    "failed-restored": "failed and restored",
    "failed-not-restored": "failed and not restored",
    "refused": "refused",
    "nothing-done": "failed, nothing done",
    "timed-out": "timed out",
    "failed": "failed",
    "not-reached": "not reached",
    "not-run": "not run (wave stopped)",
    "not-yet": "not run yet",
    "would-upgrade": "would upgrade",
    "part-way": "part way",
    "cannot-connect": "cannot connect",
    "busy": "busy (another upgrade)",
}

# jxcupgrade --check's exit statuses.
CHECK_OUTCOMES = {
    0: "would-upgrade",
    7: "already-applied",
    10: "part-way",
    2: "cannot-connect",
    4: "refused",
    8: "busy",
}


TIME_LIMIT_RAN_OUT = re.compile(r"^jxcupgrade: the time limit of [0-9]+ s ran out\r?$", re.M)


def text_of(data):
    if not data:
        return ""
    return data.decode("utf-8", errors="replace") if isinstance(data, bytes) else data


def parse(output):
    """The store's "@@NAME VALUE" lines and "@@file" blocks."""
    items, files, lists = {}, {}, {}
    name, chunks = None, []
    for line in output.splitlines():
        if name is not None:
            if line == "@@end":
                files[name] = base64.b64decode("".join(chunks))
                name, chunks = None, []
            else:
                chunks.append(line.strip())
        elif line.startswith("@@file "):
            name = line[len("@@file "):]
        elif line.startswith("@@"):
            key, _, value = line[2:].partition(" ")
            items[key] = value
            lists.setdefault(key, []).append(value)
    return items, files, lists


def last_words(data, secret, limit=3):
    """The last lines a program wrote, as text, each status line as it ended."""
    if not data:
        return ""
    text = data.decode("utf-8", errors="replace") if isinstance(data, bytes) else data
    lines = [line.rsplit("\r", 1)[-1].rstrip() for line in text.splitlines()]
    lines = [line for line in lines if line]
    text = "\n".join(lines[-limit:])
    return scrub(text, secret)


def one_line(text):
    return " ".join(str(text or "").split())


def scrub(text, secret):
    if secret and text:
        text = text.replace(secret, "********")
    return text


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        mode = args.get("mode", "run")
        folder = args["dir"]
        # Nothing shown or kept may carry the password, whatever a program printed.
        secret = self._templar.template(task_vars.get("vorneljxcsj_upgrade_password", "")) or ""
        os.makedirs(folder, mode=0o700, exist_ok=True)

        copy = args.get("copy") or {}
        items = copy.get("results") or ([copy] if copy else [])
        if copy.get("unreachable") or any(i.get("unreachable") for i in items):
            reason = next((i.get("msg") for i in items if i.get("msg")), copy.get("msg") or "")
            return self._end(result, {"outcome": "not-reached", "status": None,
                                      "meaning": "the host could not be reached; nothing was done",
                                      "reason": scrub(one_line(reason), secret)})
        # A failed copy: failed, or (its failure waived to reach this task) no destination.
        lost = [i for i in items if i.get("failed") or (i.get("msg") and "dest" not in i and "path" not in i)]
        if lost:
            return self._end(result, {"outcome": "failed", "status": None,
                                      "meaning": "nothing was done: the package could not be copied",
                                      "reason": scrub(one_line(lost[0].get("msg") or ""), secret)})

        if str(args.get("lost", "")).lower() in ("true", "1", "yes"):
            reason = args.get("module_msg") or ""
            return self._end(result, {"outcome": "not-reached", "status": None,
                                      "meaning": "the host was lost during the run; its outcome is unknown",
                                      "reason": scrub(one_line(reason), secret)})

        if "output" in args:
            items, files, lists = parse(args.get("output") or "")
            if not items and not files:
                reason = last_words(args.get("stderr") or "", secret) or (
                    "the store's work ended with status %s and said nothing (%s)"
                    % (args.get("rc"), scrub(one_line(args.get("module_msg")), secret)))
                return self._end(result, {"outcome": "failed", "status": None,
                                          "meaning": "the store's work could not run", "reason": reason})
        else:
            # A host whose work ran as separate tasks (Windows): the statuses as arguments, the
            # report and the error log already fetched into the folder.
            items, lists, files = {}, {}, {}
            if args.get("space_stop"):
                items.update(stage="space", reason=one_line(args["space_stop"]))
            for key in ("plan", "status"):
                if args.get(key) not in (None, ""):
                    items[key] = str(args[key])
            for key, name in (("plan_output", "plan.out"), ("stderr_text", "stderr"), ("stdout_text", "stdout")):
                if args.get(key):
                    files[name] = args[key].encode("utf-8")
            for name in ("report.json", "UpdateError.Txt"):
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        files[name] = f.read()

        for name in ("report.json", "UpdateError.Txt", "stderr"):
            if name in files:
                target = os.path.join(folder, "stderr.txt" if name == "stderr" else name)
                data = files[name]
                if name == "stderr":
                    data = scrub(data.decode("utf-8", errors="replace"), secret).encode("utf-8")
                with open(target, "wb") as f:
                    f.write(data)

        kept = {"removed_backups": lists.get("removed_backup", []),
                "kept_backups": lists.get("kept_backup", [])}
        if "stage" in items:
            return self._end(result, dict(kept, outcome="failed", status=None,
                                          meaning="nothing was done: " + items.get("reason", ""),
                                          reason=scrub(items.get("reason", ""), secret)))
        plan = int(items.get("plan", "0"))
        if plan != 0:
            words = last_words(files.get("plan.out"), secret)
            return self._end(result, dict(kept, outcome="refused", status=plan,
                                          meaning="the package's plan was refused (exit status %d); nothing was sent to the server" % plan,
                                          reason=words))
        status = int(items["status"]) if "status" in items else None
        # The tool says so on stderr when its own time limit (--time-limit) ran out.
        timed_out = TIME_LIMIT_RAN_OUT.search(text_of(files.get("stderr"))) is not None
        stderr = last_words(files.get("stderr"), secret)

        if mode == "check":
            said = last_words(files.get("stdout"), secret, limit=3)
            outcome = "timed-out" if timed_out else CHECK_OUTCOMES.get(status, "failed")
            return self._end(result, dict(kept, outcome=outcome, status=status,
                                          meaning=said or stderr or "exit status %s" % status,
                                          reason=stderr if outcome not in ("would-upgrade", "already-applied") else ""))

        report = {}
        if "report.json" in files:
            try:
                report = json.loads(files["report.json"].decode("utf-8"))
            except ValueError:
                report = {}
        meaning = (report.get("exit") or {}).get("meaning") or "the run left no report (exit status %s)" % status
        backup = report.get("backup") or {}
        values = dict(
            kept,
            outcome="timed-out" if timed_out else report.get("outcome") or "failed",
            run_outcome=report.get("outcome") or "",
            status=(report.get("exit") or {}).get("status", status),
            meaning=meaning,
            reason="" if status in (0, 7) else stderr,
            failed_scripts=report.get("failed_scripts") or 0,
            backup_file=backup.get("file") or "" if backup.get("done") else "",
            package_identity=(report.get("package") or {}).get("identity") or "",
            report_kept="report.json" in files,
        )
        if timed_out:
            values["meaning"] = "the time limit ran out and the run was asked to stop; " + meaning
        return self._end(result, values)

    def _end(self, result, values):
        values.setdefault("failed_scripts", 0)
        values.setdefault("backup_file", "")
        values.setdefault("package_identity", "")
        values["words"] = WORDS.get(values["outcome"], values["outcome"])
        ok = values["outcome"] in ("applied", "already-applied", "would-upgrade")
        # A failed task's facts are not kept: the summary reads the registered result as well.
        result["ansible_facts"] = {"vorneljxcsj_upgrade_result": values}
        result["vorneljxcsj_upgrade_result"] = values
        result["changed"] = values["outcome"] in ("applied", "would-upgrade")
        message = "%s: %s" % (values["words"], values["meaning"])
        if values.get("reason") and values["reason"] not in values["meaning"]:
            message += "\n" + values["reason"]
        result["msg"] = message
        if not ok:
            result["failed"] = True
        return result
