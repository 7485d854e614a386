#!/usr/bin/python3
"""Kills jxcupgrade with SIGKILL at fixed points of a run and checks what the next run says.

usage: scripts/check-crash.py [--build DIR] [--point NAME]... [--seed N] [--keep]

Each point starts a stand-in of its own on a copy of one seeded database, runs a small package
with jxcupgrade, and kills the run when the stand-in's trace shows the point's batch arriving,
after a wait drawn from the point's seed (so a failure can be repeated with --seed). The
stand-in slows every batch, the backup and the restore, so that each point lies inside a window
the run is waiting in. After the kill the next run of the same package, with the same backup file
and --replace-backup --restore-on-failure (the options that would lose the way back if it ran
over the database), must:

  - upgrade normally when the journal holds no unfinished run and the data are as before the
    first run (killed before the first script);
  - end with exit 10 and name the first run's backup when the journal holds an unfinished run
    (killed after the journal's row, before its end); --restore-interrupted then brings the data
    back to their state before the first run and leaves a "restored" row;
  - end with exit 7 when the journal says the package completed.

A next run that ends with 0 over changed data, or that runs scripts again, fails the check, as
does a kill that could not be placed on fewer points than the minimum below.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JOURNAL = "dbo.vorneljxcsj_upgrade_journal"
JOURNAL_ROW = re.compile(r"INSERT\s+INTO\s+\S*vorneljxcsj_upgrade_journal", re.I)
MIN_KILLS = 12
DELAY_MS = 40   # every batch waits this long at the stand-in before it runs
STATS_MS = 40   # a backup, verification or restore takes ten steps of this long
PASSWORD = "Crash-check-1"

# The package: three scripts in the order of the manifest, with batches to stop between and a
# batch that takes a second to stop in. The data before the first run hold one apple.
SCRIPTS = [
    ("crash_moves.sql",
     "INSERT INTO Moves (item, qty) VALUES ('pear', 1)\r\nGO\r\n"
     "INSERT INTO Moves (item, qty) VALUES ('plum', 1)\r\nGO\r\n"),
    ("crash_slow.sql",
     "INSERT INTO Moves (item, qty) VALUES ('fig', 1)\r\n"
     "WAITFOR DELAY '00:00:01'\r\n"
     "INSERT INTO Moves (item, qty) VALUES ('kiwi', 1)\r\nGO\r\n"),
    ("crash_qty.sql", "UPDATE Moves SET qty = qty + 10\r\nGO\r\n"),
]
SEED_DATA = [("apple", 1)]
DONE_DATA = sorted([("apple", 11), ("pear", 11), ("plum", 11), ("fig", 11), ("kiwi", 11)])

# What the next run must find. "any" leaves it to the journal's own word (a kill while a row of
# it is written), which the data must then bear out.
FRESH, PART_WAY, APPLIED, ANY = "fresh", "part way", "applied", "any"


class Point:
    def __init__(self, name, pattern, occurrence, wait_ms, expect, failing=False):
        self.name = name
        self.pattern = re.compile(pattern, re.I | re.S)
        self.occurrence = occurrence
        self.wait_ms = wait_ms      # (low, high): the kill comes this long after the batch arrived
        self.expect = expect
        self.failing = failing      # the slow script's batch fails once, so the run restores


# Spread over the run: the lock, the backup and its verification, the journal's first row, the
# batches of each script (on arrival and inside the slow one), the journal's updates, and a
# failing run's restore. A batch the stand-in has received runs even when its client is gone, as
# on SQL Server, so a kill while the journal's last row is on its way leaves the run complete.
POINTS = [
    Point("lock", r"sp_getapplock", 1, (0, 30), FRESH),
    Point("backup-start", r"BACKUP\s+DATABASE", 1, (0, 80), FRESH),
    Point("backup-middle", r"BACKUP\s+DATABASE", 1, (150, 380), FRESH),
    Point("verification", r"RESTORE\s+VERIFYONLY", 1, (20, 380), FRESH),
    Point("journal-first-row", JOURNAL_ROW.pattern, 1, (0, 60), ANY),
    Point("first-batch", r"'pear'", 1, (0, 30), PART_WAY),
    Point("between-batches", r"'plum'", 1, (0, 30), PART_WAY),
    Point("after-first-script", r"'plum'", 1, (DELAY_MS + 10, DELAY_MS + 60), PART_WAY),
    Point("in-a-batch", r"'fig'", 1, (DELAY_MS + 150, DELAY_MS + 800), PART_WAY),
    Point("last-script", r"qty\s*=\s*qty", 1, (0, 30), PART_WAY),
    Point("after-last-batch", r"qty\s*=\s*qty", 1, (DELAY_MS + 5, DELAY_MS + 40), ANY),
    Point("journal-last-row", r"UPDATE\s+\S*vorneljxcsj_upgrade_journal.*complete", 1, (0, 60), ANY),
    Point("journal-script-row", r"SET\s+last_script", 2, (0, DELAY_MS - 10), PART_WAY),
    Point("restore-start", r"RESTORE\s+DATABASE", 1, (0, 80), ANY, failing=True),
    Point("restore-middle", r"RESTORE\s+DATABASE", 1, (150, 380), ANY, failing=True),
    Point("before-restore", r"RESTORE\s+FILELISTONLY", 1, (0, 30), PART_WAY, failing=True),
]


class CheckFailed(Exception):
    pass


def log(text):
    print("check-crash: " + text, flush=True)


def write_package(build, folder):
    os.makedirs(folder)
    pkg = os.path.join(folder, "src")
    os.makedirs(pkg)
    manifest = "[JXCDB]\r\n" + "".join(
        "%d=%s\r\n" % (i + 1, name) for i, (name, _) in enumerate(SCRIPTS))
    with open(os.path.join(pkg, "DOZUpdate.ini"), "w", newline="") as f:
        f.write(manifest)
    for name, text in SCRIPTS:
        with open(os.path.join(pkg, name), "w", newline="") as f:
            f.write(text)
    subprocess.run([os.path.join(build, "tools/jxcpack/jxcpack"), "create",
                    os.path.join(folder, "Data1.cab"), "DOZUpdate.ini"] +
                   [name for name, _ in SCRIPTS],
                   cwd=pkg, check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(pkg)


class Standin:
    """One stand-in on a free port; stops with the object."""

    def __init__(self, build, data, logins, trace=None, extra=()):
        self.log_path = os.path.join(data, "..", "standin.log")
        args = [os.path.join(build, "standin/tdsstandin"), "--data", data, "--port", "0",
                "--login-file", logins, "--database", "shop"]
        if trace:
            args += ["--trace", trace]
        args += list(extra)
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            with open(self.log_path) as f:
                m = re.search(r"listening on [0-9.]+:(\d+)", f.read())
            if m:
                self.port = int(m.group(1))
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        self.stop()
        raise CheckFailed("the stand-in did not start: " + open(self.log_path).read())

    def connect(self):
        return pytds.connect(server="127.0.0.1", port=self.port, user="sa", password=PASSWORD,
                             database="shop", login_timeout=10, autocommit=True)

    def query(self, sql):
        with self.connect() as conn, conn.cursor() as cur:
            cur.execute(sql)
            return cur.fetchall()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def wait_for_sessions_to_end(standin):
    """Waits until the killed run's sessions are gone from the server, as a server lets a dead
    client's session (and its database lock) go only when it sees the link close."""
    deadline = time.monotonic() + 15
    while standin.query("SELECT COUNT(*) FROM sys.dm_exec_sessions")[0][0] > 1:
        if time.monotonic() > deadline:
            raise CheckFailed("the killed run's sessions stayed open on the server")
        time.sleep(0.02)


def content(standin):
    return sorted((r[0], int(r[1])) for r in standin.query("SELECT item, qty FROM Moves"))


def latest_outcome(standin):
    rows = standin.query(
        "IF OBJECT_ID('%s') IS NOT NULL SELECT TOP 1 outcome FROM %s ORDER BY run_id DESC\r\n"
        "ELSE SELECT NULL" % (JOURNAL, JOURNAL))
    return rows[0][0] if rows else None


def batches(trace):
    """The batches of the trace so far, as texts."""
    try:
        with open(trace, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return []
    out, pos = [], 0
    while True:
        m = re.compile(rb"batch (\d+)\n").match(raw, pos)
        if not m:
            return out
        size = int(m.group(1))
        end = m.end() + size
        if end + 1 > len(raw):
            return out
        out.append(raw[m.end():end].decode("utf-8", "replace"))
        pos = end + 1


class Run:
    """One jxcupgrade run of the package against the stand-in."""

    def __init__(self, build, case, port, extra=(), env_tmp=None):
        self.args = [os.path.join(build, "tools/jxcupgrade/jxcupgrade"),
                     "--package", os.path.join(case, "Data1.cab"),
                     "--server", "127.0.0.1,%d" % port, "--user", "sa", "--database", "shop",
                     "--password-stdin"] + list(extra)
        env = dict(os.environ, TMPDIR=env_tmp or os.path.join(case, "tmp"),
                   JXCSJ_REGISTRY_FILE=os.path.join(case, "no-registry.reg"))
        os.makedirs(env["TMPDIR"], exist_ok=True)
        self.out_path = os.path.join(case, "run-%d.out" % time.monotonic_ns())
        self.out = open(self.out_path, "wb")
        self.process = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=self.out,
                                        stderr=subprocess.STDOUT, env=env, cwd=case)
        self.process.stdin.write((PASSWORD + "\n").encode())
        self.process.stdin.close()

    def wait(self, seconds=60):
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise CheckFailed("jxcupgrade did not end within %d s: %s" % (seconds, self.text()))
        self.out.close()
        return status

    def text(self):
        """The run's output, its last lines (a progress line per step precedes them)."""
        with open(self.out_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        return "\n    ".join([""] + lines[-12:])


def kill_at(run, trace, point, wait_ms):
    """Kills the run once the point's batch has arrived and wait_ms have passed. Returns the
    batches the stand-in had received by then, or None when the run had ended by itself."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        hits = [b for b in batches(trace) if point.pattern.search(b)]
        if len(hits) >= point.occurrence:
            time.sleep(wait_ms / 1000.0)
            if run.process.poll() is not None:
                return None
            run.process.send_signal(signal.SIGKILL)
            run.wait()
            return batches(trace)
        if run.process.poll() is not None:
            return None
        time.sleep(0.002)
    raise CheckFailed("the point's batch did not arrive within 60 s")


def check_point(build, work, template, logins, point, seed):
    rng = random.Random(seed)
    wait_ms = rng.uniform(*point.wait_ms)
    case = os.path.join(work, point.name)
    os.makedirs(case)
    shutil.copy(os.path.join(work, "package", "Data1.cab"), case)
    data = os.path.join(case, "data")
    shutil.copytree(template, data)
    trace = os.path.join(case, "trace.txt")
    backup = os.path.join(case, "backup", "shop.dat")
    os.makedirs(os.path.dirname(backup))
    faults = ["--delay-ms", str(DELAY_MS), "--stats-ms", str(STATS_MS)]
    if point.failing:
        faults += ["--fail-pattern", "'kiwi':1"]
    standin = Standin(build, data, logins, trace, faults)
    try:
        first = Run(build, case, standin.port, ["--backup", backup, "--restore-on-failure"])
        received = kill_at(first, trace, point, wait_ms)
        if received is None:
            status = first.wait()
            raise CheckFailed("the run ended by itself (status %d) before the kill, %.0f ms after "
                              "its batch: %s" % (status, wait_ms, first.text()))
        wait_for_sessions_to_end(standin)
        data_now = content(standin)
        outcome = latest_outcome(standin)
        expect = point.expect
        late = ""
        if expect == FRESH and any(JOURNAL_ROW.search(b) for b in received):
            # A slow machine let the run go on past the point to the journal's first row.
            expect, late = ANY, " (landed after the journal's first row)"
        if expect == ANY:
            if outcome in ("running", "failed, not restored", "stopped, not restored"):
                expect = PART_WAY
            elif outcome == "complete":
                expect = APPLIED
            else:
                expect = FRESH
        if expect == FRESH and data_now != SEED_DATA:
            raise CheckFailed("the data changed (%r) but the journal holds no unfinished run "
                              "(latest row: %r)" % (data_now, outcome))
        # The next run with every option that would lose the way back if it ran over the data.
        second = Run(build, case, standin.port,
                     ["--backup", backup, "--replace-backup", "--restore-on-failure"])
        status = second.wait()
        said = second.text()
        after = content(standin)
        if expect == FRESH:
            if status != 0 or after != DONE_DATA:
                raise CheckFailed("the next run should have upgraded normally, ended with %d, "
                                  "data %r: %s" % (status, after, said))
            return "killed %.0f ms in%s, next run upgraded" % (wait_ms, late)
        if expect == APPLIED:
            if status != 7 or after != data_now:
                raise CheckFailed("the next run should have ended with 7 (already applied), "
                                  "ended with %d, data %r: %s" % (status, after, said))
            return "killed %.0f ms in%s, next run: already applied" % (wait_ms, late)
        if status != 10 or after != data_now:
            raise CheckFailed("the next run over a database part way through an upgrade "
                              "(journal: %r) ended with %d, data %r: %s"
                              % (outcome, status, after, said))
        if backup not in said:
            raise CheckFailed("exit 10 without naming the backup %s: %s" % (backup, said))
        back = Run(build, case, standin.port, ["--restore-interrupted"])
        status = back.wait()
        restored = content(standin)
        if status != 0 or restored != SEED_DATA:
            raise CheckFailed("--restore-interrupted ended with %d, data %r: %s"
                              % (status, restored, back.text()))
        if latest_outcome(standin) != "restored":
            raise CheckFailed("after --restore-interrupted the journal's latest row is %r"
                              % latest_outcome(standin))
        return "killed %.0f ms in%s, next run: exit 10; restored" % (wait_ms, late)
    finally:
        standin.stop()


def seed_template(build, work, logins):
    template = os.path.join(work, "template", "data")
    os.makedirs(template)
    standin = Standin(build, template, logins)
    try:
        with standin.connect() as conn, conn.cursor() as cur:
            cur.execute("CREATE TABLE Moves (item varchar(20) NOT NULL, qty int NOT NULL)")
            for item, qty in SEED_DATA:
                cur.execute("INSERT INTO Moves (item, qty) VALUES ('%s', %d)" % (item, qty))
        if content(standin) != SEED_DATA:
            raise CheckFailed("the seeded data read back as %r" % content(standin))
    finally:
        standin.stop()
    return template


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("BUILD_DIR", "build"))
    parser.add_argument("--point", action="append", help="run only this point (repeatable)")
    parser.add_argument("--seed", type=int, default=20261213,
                        help="the seed every point's wait is drawn from (with the point's place)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    build = os.path.join(ROOT, args.build) if not os.path.isabs(args.build) else args.build
    for program in ("tools/jxcupgrade/jxcupgrade", "tools/jxcpack/jxcpack", "standin/tdsstandin"):
        if not os.access(os.path.join(build, program), os.X_OK):
            log("FAILED: %s is not built" % os.path.join(build, program))
            return 1
    points = [p for p in POINTS if not args.point or p.name in args.point]
    if args.point and len(points) != len(args.point):
        log("FAILED: unknown point among %s" % args.point)
        return 64
    work = tempfile.mkdtemp(prefix="check-crash.")
    failures, kills = [], 0
    started = time.monotonic()
    try:
        logins = os.path.join(work, "logins")
        with open(logins, "w") as f:
            f.write("sa:%s\n" % PASSWORD)
        os.chmod(logins, 0o600)
        write_package(build, os.path.join(work, "package"))
        template = seed_template(build, work, logins)
        for i, point in enumerate(POINTS):
            if point not in points:
                continue
            seed = args.seed * 100 + i
            try:
                said = check_point(build, work, template, logins, point, seed)
                kills += 1
                log("%-20s seed %d: %s" % (point.name, seed, said))
            except CheckFailed as e:
                failures.append(point.name)
                log("%-20s seed %d: FAILED: %s" % (point.name, seed, e))
    except CheckFailed as e:
        log("FAILED: %s" % e)
        return 1
    finally:
        if args.keep:
            log("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    log("%d points, %d kills checked, %d failed, %.1f s"
        % (len(points), kills, len(failures), time.monotonic() - started))
    if failures:
        log("FAILED: " + ", ".join(failures))
        return 1
    if not args.point and kills < MIN_KILLS:
        log("FAILED: only %d kills were placed (at least %d)" % (kills, MIN_KILLS))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
