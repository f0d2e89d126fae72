#!/usr/bin/env python3
"""Crash test: a live restore is killed with SIGKILL at random moments. Before every round the
live database is reset to the same content; a restore of one backup file is started and the
server killed somewhere between the upload and the answer. After a restart the script checks that
the file holds either the old content untouched or the backup's content with all of the
restore's bookkeeping: the undo barrier on every entry, the one audit row, no backup meta rows,
the installation's backup settings and its API key.

    tests/crash/restore_crash.py build/debug/quorvin-server [rounds]

Prints one line per round and a summary. Exits non-zero when a round found anything in between.
"""
import json
import os
import random
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import uuid


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, timeout=10, data=None, content_type="application/json"):
    if body is not None:
        data = json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Content-Type": content_type})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return r.status, r.read()


def restore(port, path, timeout=60):
    boundary = uuid.uuid4().hex
    with open(path, "rb") as f:
        content = f.read()
    data = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"backup.db\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
    return request(port, "POST", "/api/backup/restore", data=data, timeout=timeout,
                   content_type=f"multipart/form-data; boundary={boundary}")


def start(server, db, port, log):
    env = dict(os.environ, QUORVIN_DATABASE_URL="sqlite:///" + db, QUORVIN_PORT=str(port),
               QUORVIN_LOG_LEVEL="WARNING")
    p = subprocess.Popen([server], env=env, stdout=log, stderr=log)
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            if request(port, "GET", "/health", timeout=2)[0] == 200:
                return p
        except Exception:
            time.sleep(0.05)
    p.kill()
    raise SystemExit("server did not start")


def stop(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def kill(p):
    p.send_signal(signal.SIGKILL)
    p.wait()


def remove_db(db):
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(db + suffix):
            os.remove(db + suffix)


def read_state(db):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        def one(q):
            row = con.execute(q).fetchone()
            return row[0] if row else None

        return {
            "integrity": con.execute("PRAGMA integrity_check").fetchall() == [("ok",)],
            "scenarios": {r[0] for r in con.execute("SELECT name FROM scenarios")},
            "restore_rows": one("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'Backup' AND action = 'restore'"),
            "undoable": one("SELECT COUNT(*) FROM undo_entries WHERE undoable = 1"),
            "meta_rows": one("SELECT COUNT(*) FROM settings WHERE key LIKE '\\_backup\\_meta\\_%' ESCAPE '\\'"),
            "keep": one("SELECT value FROM settings WHERE key = 'backup_keep'"),
            "api_key": one("SELECT value FROM settings WHERE key = 'anthropic_api_key'"),
        }
    finally:
        con.close()


def preload(db):
    # Enough rows that a restore takes a noticeable moment, so kills land inside its steps.
    con = sqlite3.connect(db)
    con.executemany(
        "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, changes_json, actor_kind) "
        "VALUES (strftime('%Y-%m-%d %H:%M:%S', 'now'), 'Task', ?, 'update', 'x', ?, 'user')",
        ((i, os.urandom(400).hex()) for i in range(25000)))
    con.commit()
    con.close()


def main():
    server = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rng = random.Random(int(os.environ.get("CRASH_SEED", "1")))
    work = tempfile.mkdtemp(prefix="quorvin-restore-crash-")
    db = os.path.join(work, "quorvin.db")
    folder = os.path.join(work, "backups")
    pristine = os.path.join(work, "pristine.db")
    os.makedirs(folder)
    log = open(os.path.join(work, "server.log"), "ab")
    port = free_port()

    # The backup: a scenario "in-backup" with undoable edits, backup settings keep 5, no API key.
    p = start(server, db, port, log)
    stop(p)
    preload(db)
    p = start(server, db, port, log)
    request(port, "PUT", "/api/backup/config", {"auto_enabled": False, "folder": folder, "interval_hours": 24, "keep": 5})
    _, body = request(port, "POST", "/api/scenarios", {"name": "in-backup"})
    sid = json.loads(body)["id"]
    for i in range(3):
        request(port, "POST", "/api/projects", {"name": f"P{i}", "scenario_id": sid})
    _, body = request(port, "POST", "/api/backup/run", {})
    backup = os.path.join(folder, json.loads(body)["file"])
    # The live state after it: another scenario, keep 7, an API key saved only now.
    request(port, "POST", "/api/scenarios", {"name": "after-backup"})
    request(port, "PUT", "/api/backup/config", {"auto_enabled": False, "folder": folder, "interval_hours": 24, "keep": 7})
    request(port, "PUT", "/api/settings/anthropic_api_key", {"value": "sk-ant-live-after-the-backup"})
    stop(p)
    old = read_state(db)
    in_backup = read_state(backup)
    assert in_backup["undoable"] > 0, "the backup should hold undoable entries"
    assert old["api_key"], "the live API key should be stored"
    shutil.copyfile(db, pristine)

    def reset():
        remove_db(db)
        shutil.copyfile(pristine, db)

    def complete_new(s):
        return (s["integrity"] and "after-backup" not in s["scenarios"] and "in-backup" in s["scenarios"]
                and s["restore_rows"] == in_backup["restore_rows"] + 1 and s["undoable"] == 0
                and s["meta_rows"] == 0 and s["keep"] == "7" and s["api_key"] == old["api_key"])

    def untouched(s):
        return s == old

    # One restore to the end, to know how long one takes and that its outcome is complete.
    reset()
    p = start(server, db, port, log)
    began = time.time()
    status, _ = restore(port, backup)
    took = time.time() - began
    stop(p)
    if status != 200 or not complete_new(read_state(db)):
        print("an uninterrupted restore did not give the complete new state:", read_state(db))
        return 1
    print(f"an uninterrupted restore of {os.path.getsize(backup) // 1024} KiB takes {took:.2f} s")

    counts = {"old": 0, "new": 0, "mixed": 0}
    for rnd in range(1, rounds + 1):
        reset()
        p = start(server, db, port, log)
        threading.Thread(target=lambda: _quiet(lambda: restore(port, backup)), daemon=True).start()
        time.sleep(rng.uniform(0.0, took * 1.2))
        kill(p)
        p = start(server, db, port, log)
        alive = request(port, "GET", "/api/scenarios")[0] == 200
        stop(p)
        s = read_state(db)
        outcome = "new" if complete_new(s) else "old" if untouched(s) else "mixed"
        if not alive:
            outcome = "mixed"
        counts[outcome] += 1
        print(f"round {rnd:3d}: {outcome}" + ("" if outcome != "mixed" else f" {s}"), flush=True)

    print(f"rounds {rounds}: old content {counts['old']}, complete new content {counts['new']}, "
          f"in between {counts['mixed']}")
    shutil.rmtree(work, ignore_errors=True) if not counts["mixed"] else print("kept", work)
    return 1 if counts["mixed"] else 0


def _quiet(fn):
    try:
        fn()
    except Exception:
        pass


if __name__ == "__main__":
    sys.exit(main())
