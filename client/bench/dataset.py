#!/usr/bin/env python3
"""Fills a Quorvin database (schema already created by the server) with the benchmarks' plan:
10 000 tasks in 50 projects, 300 employees, 1 to 5 assignees per task, dates over 24 months, the
same shape as the server's view benchmarks. Task 1 is the head of a fan-out of 1 000 successors
(tasks 2..1001 start right after it ends), so dragging it makes the cascade move 1 000 tasks.
The Plan lane is left to the server: the marker of its one-shot effort repair is removed, so the
next start derives every project's Plan with the product's own code."""
import datetime
import random
import sqlite3
import sys

PROJECTS, TASKS, BIG, EMPLOYEES, FAN = 50, 10000, 400, 300, 1000


def workday(d):
    while d.weekday() >= 5:
        d += datetime.timedelta(days=1)
    return d


def advance(d, n):
    while n > 0:
        d += datetime.timedelta(days=1)
        if d.weekday() < 5:
            n -= 1
    return d


def main(path):
    rng = random.Random(11)
    db = sqlite3.connect(path)
    db.execute("PRAGMA foreign_keys=ON")
    db.execute("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')")
    for e in range(1, EMPLOYEES + 1):
        db.execute(
            "INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES (?,?,?,?,?,?,1)",
            (e, f"Employee {e}", f"e{e}@example.org", "Engineer", 80.0 if e % 5 == 0 else 100.0, 400.0 + (e % 7) * 50.0),
        )
    for p in range(1, PROJECTS + 1):
        db.execute(
            "INSERT INTO projects (id, name, scenario_id, start_date, end_date, budget) VALUES (?,?,1,'2026-01-01','2027-12-31',?)",
            (p, f"Project {p}", 100000.0 * p),
        )
    base = datetime.date(2026, 1, 5)
    per_project = (TASKS - BIG + PROJECTS - 2) // (PROJECTS - 1)
    head_end = advance(base, 4)
    after_head = workday(head_end + datetime.timedelta(days=1))
    for tid in range(1, TASKS + 1):
        project = 1 if tid <= BIG else 2 + (tid - BIG - 1) // per_project
        deps = ""
        if tid == 1:
            start, end = base, head_end
        elif tid <= FAN + 1:
            start = after_head
            end = advance(start, rng.randint(2, 20))
            deps = "1"
        else:
            start = workday(base + datetime.timedelta(days=rng.randint(0, 24 * 30 - 45)))
            end = advance(start, rng.randint(2, 59))
        db.execute(
            "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd, progress, dependencies, task_type, status, priority, sort_order)"
            " VALUES (?,?,?,?,?,?,?,?, 'task', 'new', 'medium', ?)",
            (tid, project, f"Task {tid}", start.isoformat(), end.isoformat(), float(rng.randint(2, 40)),
             float(rng.randint(0, 10) * 10), deps, tid),
        )
        chosen = set()
        n = rng.randint(1, 5)
        while len(chosen) < n:
            chosen.add(rng.randint(1, EMPLOYEES))
        for e in sorted(chosen):
            db.execute("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?,?,?)",
                       (tid, e, 50.0 if rng.randint(0, 3) == 0 else 100.0))
    db.execute("DELETE FROM settings WHERE key = 'assignment_pd_repair_v1'")
    db.commit()
    db.close()


if __name__ == "__main__":
    main(sys.argv[1])
