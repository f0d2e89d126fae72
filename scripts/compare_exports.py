#!/usr/bin/env python3
"""Compares the file exports of two server builds on the demo scenario.

usage: scripts/compare_exports.py OLD_SERVER NEW_SERVER

Each build serves a fresh database of its own, builds the demo scenario and answers every export
route; the answers must match byte for byte. Workbooks and archives are compared part by part
(the zip container's compression may differ), except docProps/core.xml, which carries the moment
the workbook was written; the export's own time stamps are masked. Exits non-zero on the first difference.
"""
import io
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

IGNORED_PARTS = {"docProps/core.xml"}
# The moment of the export, written into the files: to the second, and to the minute.
STAMPS = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ|\d{4}-\d\d-\d\d \d\d:\d\d UTC")


def unstamped(body):
    return STAMPS.sub(b"<stamp>", body)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, method="POST" if body is not None else "GET")
    if body is not None:
        req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=120) as r:
        return r.status, r.read()


def answers(server):
    folder = tempfile.mkdtemp(prefix="qv-compare-")
    port = free_port()
    env = dict(os.environ, QUORVIN_DATABASE_URL=f"sqlite:///{folder}/db.sqlite", QUORVIN_PORT=str(port),
               QUORVIN_LOG_LEVEL="WARNING", QUORVIN_DATA_DIR=folder)
    proc = subprocess.Popen([server], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            try:
                fetch(port, "/health")
                break
            except OSError:
                time.sleep(0.05)
        _, demo = fetch(port, "/api/scenarios/demo", b"{}")
        sid = json.loads(demo)["scenario"]["id"]
        paths = [f"/api/scenarios/{sid}/export?format={f}" for f in ("json", "csv", "xlsx", "msproject")]
        for issues in ("false", "true"):
            for fmt in ("csv", "xlsx"):
                paths.append(f"/api/utilization/export?scenario_id={sid}&start=2025-01-01&end=2028-12-31"
                             f"&issues={issues}&format={fmt}")
        return {p: fetch(port, p) for p in paths}
    finally:
        proc.terminate()
        proc.wait()


def parts(body):
    with zipfile.ZipFile(io.BytesIO(body)) as z:
        return {n: unstamped(z.read(n)) for n in z.namelist() if n not in IGNORED_PARTS}


def same(a, b):
    if a[0] != b[0]:
        return False
    if a[1][:2] == b"PK" and b[1][:2] == b"PK":
        pa, pb = parts(a[1]), parts(b[1])
        for name in sorted(set(pa) | set(pb)):
            if pa.get(name) != pb.get(name):
                print("  part differs: " + name)
        return pa == pb
    return unstamped(a[1]) == unstamped(b[1])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    old, new = answers(sys.argv[1]), answers(sys.argv[2])
    bad = [p for p in old if not same(old[p], new[p])]
    for p in old:
        print(("DIFFERS " if p in bad else "same    ") + p + f" ({len(new[p][1])} bytes)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
