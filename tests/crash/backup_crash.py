#!/usr/bin/env python3
"""Crash test: two clients write continuously while the server is killed with SIGKILL at random
moments, some of them in the middle of a folder backup. After each kill the server is started
again and the script checks that every write the server acknowledged is present, that the
database passes PRAGMA integrity_check, and that every finished backup file in the folder is a
sound database (a backup is renamed into place only when complete).

    tests/crash/backup_crash.py build/h4/quorvin-server [rounds]

Prints one line per round and a summary: rounds, acknowledged writes, lost writes, bad files.
Exits non-zero when anything was lost or damaged.
"""
import json
import os
import random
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, timeout=10):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return r.status, r.read()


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


def writer(port, tag, acked, stop):
    n = 0
    while not stop.is_set():
        n += 1
        name = f"{tag}-{n}"
        try:
            status, _ = request(port, "POST", "/api/scenarios", {"name": name, "description": "w" * 2000}, timeout=5)
            if 200 <= status < 300:
                acked.append(name)
        except Exception:
            # Refused, busy or killed mid-request: not acknowledged, so nothing is owed.
            pass


def preload(db):
    # Enough rows that a backup takes a noticeable moment, so some kills land inside one.
    con = sqlite3.connect(db)
    con.execute("PRAGMA journal_mode=WAL")
    con.executemany(
        "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, changes_json, actor_kind) "
        "VALUES ('2026-01-01 00:00:00', 'Task', ?, 'update', 'x', ?, 'user')",
        ((i, os.urandom(600).hex()) for i in range(40000)))
    con.commit()
    con.close()


def integrity(path):
    con = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    finally:
        con.close()


def main():
    server = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rng = random.Random(int(os.environ.get("CRASH_SEED", "1")))
    work = tempfile.mkdtemp(prefix="quorvin-crash-")
    db = os.path.join(work, "quorvin.db")
    folder = os.path.join(work, "backups")
    os.makedirs(folder)
    log = open(os.path.join(work, "server.log"), "ab")
    port = free_port()

    p = start(server, db, port, log)
    request(port, "PUT", "/api/backup/config", {"auto_enabled": False, "folder": folder, "interval_hours": 24, "keep": 100})
    p.send_signal(signal.SIGKILL)
    p.wait()
    preload(db)

    acked = []
    lost_total = 0
    bad_files = 0
    kills_in_backup = 0
    for rnd in range(1, rounds + 1):
        p = start(server, db, port, log)
        stop = threading.Event()
        threads = [threading.Thread(target=writer, args=(port, f"r{rnd}c{c}", acked, stop)) for c in (1, 2)]
        for t in threads:
            t.start()
        during_backup = rnd % 2 == 0
        if during_backup:
            time.sleep(rng.uniform(0.1, 0.5))
            threading.Thread(target=lambda: _quiet(lambda: request(port, "POST", "/api/backup/run", {}, timeout=60)),
                             daemon=True).start()
            time.sleep(rng.uniform(0.0, 2.5))
            kills_in_backup += 1
        else:
            time.sleep(rng.uniform(0.2, 1.5))
        p.send_signal(signal.SIGKILL)
        p.wait()
        stop.set()
        for t in threads:
            t.join()

        p = start(server, db, port, log)
        _, body = request(port, "GET", "/api/scenarios")
        present = {s["name"] for s in json.loads(body)}
        lost = [n for n in acked if n not in present]
        lost_total += len(lost)
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        ok = integrity(db)
        finished = [f for f in os.listdir(folder) if f.endswith(".db")]
        partial = [f for f in os.listdir(folder) if f.endswith(".partial")]
        bad = [f for f in finished if not integrity(os.path.join(folder, f))]
        bad_files += len(bad) + (0 if ok else 1)
        print(f"round {rnd:3d} {'backup' if during_backup else 'writes'}: acknowledged so far {len(acked):5d}, "
              f"lost {len(lost)}, integrity {'ok' if ok else 'FAILED'}, backups {len(finished)} (bad {len(bad)}), "
              f"partial files left by a kill {len(partial)}",
              flush=True)

    print(f"rounds {rounds}, kills during a backup {kills_in_backup}, acknowledged writes {len(acked)}, "
          f"lost {lost_total}, damaged files {bad_files}")
    return 1 if lost_total or bad_files else 0


def _quiet(fn):
    try:
        fn()
    except Exception:
        pass


if __name__ == "__main__":
    sys.exit(main())
