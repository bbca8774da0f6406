#!/usr/bin/env python3
"""Drives a simulated fleet of line agents against the real backend.

One yundo-server on a throw-away PostgreSQL cluster; a number of nodes (200 by
default), each fetching its user list (`/ssr/node/users?since=N`) and sending
its report (`/ssr/node/report`) once an interval (60 s), the nodes spread
evenly over the interval, as agents started at random times would be.

The backend's user lists are one list for every line: any account may use
any line. So the accounts allowed (10,000 by default) are every node's 10,000
users, and the rest of the accounts (1,990,000 by default, 2,000,000 in all)
are ones whose time ran out: the table the list queries work on has the
size of a large user base. A little churn runs beside the fleet: every few
seconds one allowed account's time ends and one ended account is renewed, so
the fetches carry changes to both sides of the lists.

Each report names the accounts that moved traffic on that node in its
interval (1,000 by default, a tenth of its users; the agent sends at most
1,000 users a report).

Reported: the backend's CPU (% of one core, from /proc) and the database
server's, p50 and p99 of each call, and the database's growth per day of
reports (pg_database_size before and after the measured run, scaled to 24 h),
with the plans PostgreSQL chooses for the list fetch's statements.

Run through `scripts/bench --only fleet [options]`, which gives it a private
network namespace; the options are below (--help).
"""
import argparse
import hashlib
import http.client
import json
import os
import random
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PG_BIN = "/usr/lib/postgresql/15/bin"


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pids):
    """User and system time of the processes, in seconds."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except FileNotFoundError:
            pass
    return total / ticks


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Postgres:
    """A throw-away cluster in a temporary folder, as the server suites run it;
    as nobody when this runs as root, since PostgreSQL refuses root."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pg")
        os.mkdir(self.dir)
        self.as_nobody = os.geteuid() == 0
        if self.as_nobody:
            os.chmod(work, 0o755)
            shutil.chown(self.dir, "nobody")
        self.port = free_port()
        self.run("initdb", "-D", f"{self.dir}/data", "-U", "yundo", "--auth=trust", "-E", "UTF8", "--no-sync",
                 "--no-instructions")
        # The defaults of a packaged server, durability included: what a
        # report costs is what it costs on disk.
        self.run("pg_ctl", "-D", f"{self.dir}/data", "-l", f"{self.dir}/postgres.log", "-w", "-o",
                 f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1", "start")
        self.sql("CREATE DATABASE yundo", database="postgres")
        self.url = f"postgresql://yundo@127.0.0.1:{self.port}/yundo"

    def run(self, program, *args):
        argv = [f"{PG_BIN}/{program}", *args]
        if self.as_nobody:
            argv = ["runuser", "-u", "nobody", "--", *argv]
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)

    def stop(self):
        self.run("pg_ctl", "-D", f"{self.dir}/data", "-m", "fast", "-w", "stop")

    def sql(self, statement, database="yundo"):
        done = subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "yundo", "-d", database,
                               "-v", "ON_ERROR_STOP=1", "-qAt", "-c", statement],
                              check=True, capture_output=True, text=True)
        return done.stdout.strip()

    def pids(self):
        """The postmaster and every backend and helper it started."""
        with open(f"{self.dir}/data/postmaster.pid") as pidfile:
            postmaster = int(pidfile.readline())
        found = [postmaster]
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as stat:
                        if int(stat.read().rsplit(")", 1)[1].split()[1]) == postmaster:
                            found.append(int(entry))
                except (FileNotFoundError, ProcessLookupError):
                    pass
        return found


class Backend:
    def __init__(self, work, database_url, seed):
        self.data = os.path.join(work, "server")
        os.mkdir(self.data)
        self.binary = os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"), "bin", "yundo-server")
        self.database_url = database_url
        self.log = open(os.path.join(work, "server.log"), "wb")
        self.proc = subprocess.Popen([self.binary, "--data", self.data, "--port", "0", "--database", database_url,
                                      "--seed", seed], stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        if "listening on http://127.0.0.1:" not in line:
            raise RuntimeError(f"the backend did not start: {line}")
        self.port = int(line.split("127.0.0.1:")[1].split("/")[0])
        # What else it prints goes nowhere, rather than into a full pipe.
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def tool(self, *args):
        return subprocess.run([self.binary, "--data", self.data, "--database", self.database_url, *args],
                              check=True, capture_output=True, text=True).stdout

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Node:
    """One simulated agent: its key, its list version and report sequence."""

    def __init__(self, node_id, key):
        self.id = node_id
        self.key = key
        self.version = 0
        self.sequence = 0
        self.users = []


class Fleet:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="yfleet.")
        self.latency = {"fetch": [], "report": []}
        self.errors = {"fetch": 0, "report": 0}
        self.lock = threading.Lock()
        self.changes = 0

    # Set-up

    def start(self):
        args = self.args
        log(f"fleet: PostgreSQL cluster, backend, {args.nodes} lines and nodes")
        self.pg = Postgres(self.work)
        seed = os.path.join(self.work, "seed.json")
        with open(seed, "w") as out:
            json.dump({"lines": [{"id": i, "lineName": f"line-{i}", "lineRegion": "bench", "address": "127.0.0.1",
                                  "port": 20000 + i, "protocol": "vmess", "uuid": "00000000-0000-4000-8000-%012d" % i}
                                 for i in range(1, args.nodes + 1)]}, out)
        self.backend = Backend(self.work, self.pg.url, seed)

        # The first node through the operator's command; the others straight
        # into the table with the same key hash, which the first one checks.
        self.nodes = []
        output = self.backend.tool("--add-node", "node-1", "--node-lines", "1")
        first = Node("node-1", output.strip().splitlines()[-1].strip())
        stored = self.pg.sql("SELECT key_hash FROM nodes WHERE id = 'node-1'")
        if stored != hashlib.sha256(first.key.encode()).hexdigest():
            raise RuntimeError("node keys are no longer hashed as this benchmark writes them")
        self.nodes.append(first)
        rows = []
        for i in range(2, args.nodes + 1):
            node = Node(f"node-{i}", f"node-{i}." + secrets.token_hex(32))
            rows.append(f"('{node.id}', '{hashlib.sha256(node.key.encode()).hexdigest()}', '{i}', 0)")
            self.nodes.append(node)
        if rows:
            self.pg.sql("INSERT INTO nodes (id, key_hash, line_ids, created_at) VALUES " + ",".join(rows))

        log(f"fleet: {args.accounts:,} accounts, {args.users:,} of them allowed")
        started = time.monotonic()
        now = int(time.time())
        self.pg.sql(f"""
            INSERT INTO users (email, email_key, password_hash, created_at, due_at,
                               vmess_id, vless_id, trojan_password)
            SELECT 'fleet' || n || '@example.com', 'fleet' || n || '@example.com', 'x', {now - 86400},
                   CASE WHEN n <= {args.users} THEN {now + 30 * 86400} ELSE {now - 86400} END,
                   gen_random_uuid()::text, gen_random_uuid()::text, md5(n::text)
            FROM generate_series(1, {args.accounts}) AS n""")
        self.pg.sql("VACUUM ANALYZE")
        log(f"fleet: seeded in {time.monotonic() - started:.0f} s")

    # One node's calls

    def exchange(self, connection, method, path, node, body=None):
        headers = {"Authorization": f"Bearer {node.key}"}
        if body is not None:
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        data = reply.read()
        if reply.status != 200:
            raise RuntimeError(f"{method} {path}: HTTP {reply.status} {data[:200]!r}")
        return json.loads(data)["data"]

    def round(self, node, measured):
        """The agent's round: its list's changes, then its report."""
        connection = http.client.HTTPConnection("127.0.0.1", self.backend.port, timeout=60)
        try:
            for call in ("fetch", "report"):
                started = time.monotonic()
                try:
                    if call == "fetch":
                        data = self.exchange(connection, "GET", f"/ssr/node/users?since={node.version}", node)
                        users = set(node.users)
                        users.difference_update(data["removed"])
                        users.update(entry["id"] for entry in data["added"])
                        node.users = sorted(users)
                        node.version = data["version"]
                        changed = len(data["added"]) + len(data["removed"])
                    else:
                        node.sequence += 1
                        active = random.sample(node.users, min(self.args.active, len(node.users)))
                        body = json.dumps({"sequence": node.sequence, "intervalSeconds": self.args.interval,
                                           "online": len(active),
                                           "users": [{"id": user, "uplink": random.randrange(1 << 20),
                                                      "downlink": random.randrange(1 << 24)} for user in active]},
                                          separators=(",", ":"))
                        self.exchange(connection, "POST", "/ssr/node/report", node, body.encode())
                except (OSError, RuntimeError, http.client.HTTPException) as error:
                    with self.lock:
                        self.errors[call] += 1
                    log(f"fleet: {node.id} {call}: {error}")
                    connection.close()
                    connection = http.client.HTTPConnection("127.0.0.1", self.backend.port, timeout=60)
                    continue
                elapsed = (time.monotonic() - started) * 1000
                if measured:
                    with self.lock:
                        self.latency[call].append(elapsed)
                        if call == "fetch":
                            self.changes += changed
        finally:
            connection.close()

    def churn(self, stop):
        """Every few seconds one account's time ends and an ended one is renewed."""
        rng = random.Random(7)
        while not stop.wait(self.args.churn_seconds):
            now = int(time.time())
            ended = rng.randrange(1, self.args.users + 1)
            renewed = rng.randrange(self.args.users + 1, max(self.args.accounts, self.args.users + 1) + 1)
            self.pg.sql(f"UPDATE users SET due_at = {now - 1} WHERE email_key = 'fleet{ended}@example.com';"
                        f"UPDATE users SET due_at = {now + 30 * 86400}"
                        f" WHERE email_key = 'fleet{renewed}@example.com'")

    # The run

    def warm_up(self):
        """Every node's first fetch (the full list) and first report, as a
        fleet that starts together would send them, a few at a time."""
        log(f"fleet: first rounds of {len(self.nodes)} nodes (full lists)")
        started = time.monotonic()
        queue = list(self.nodes)

        def worker():
            while True:
                with self.lock:
                    if not queue:
                        return
                    node = queue.pop()
                self.round(node, measured=False)

        threads = [threading.Thread(target=worker) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        log(f"fleet: first rounds took {time.monotonic() - started:.0f} s; "
            f"{len(self.nodes[0].users):,} users on each list")

    def database_bytes(self):
        self.pg.sql("CHECKPOINT")
        return int(self.pg.sql("SELECT pg_database_size('yundo')"))

    def run(self):
        args = self.args
        self.warm_up()
        stop = threading.Event()
        churn = threading.Thread(target=self.churn, args=(stop,), daemon=True)
        churn.start()
        bytes_before = self.database_bytes()
        pg_pids = self.pg.pids()
        server_cpu = cpu_seconds([self.backend.proc.pid])
        pg_cpu = cpu_seconds(pg_pids)
        log(f"fleet: measuring {args.seconds:.0f} s: {args.nodes} nodes every {args.interval} s")
        started = time.monotonic()
        spacing = args.interval / args.nodes
        due = started
        index = 0
        rounds = []
        while due < started + args.seconds:
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            node = self.nodes[index % len(self.nodes)]
            rounds = [thread for thread in rounds if thread.is_alive()]
            thread = threading.Thread(target=self.round, args=(node, True))
            thread.start()
            rounds.append(thread)
            index += 1
            due = started + index * spacing
        for thread in rounds:
            thread.join()
        elapsed = time.monotonic() - started
        self.server_cpu = (cpu_seconds([self.backend.proc.pid]) - server_cpu) / elapsed * 100
        self.pg_cpu = (cpu_seconds(self.pg.pids()) - pg_cpu) / elapsed * 100
        stop.set()
        churn.join()
        self.elapsed = elapsed
        self.rounds = index
        self.growth = (self.database_bytes() - bytes_before) / elapsed * 86400
        self.plans = self.explain()

    def explain(self):
        """The plans of the list fetch's statements, at the lists' current version."""
        version = int(self.pg.sql("SELECT version FROM access_clock"))
        now = int(time.time())
        statements = {
            "changes since a version": f"SELECT id, vmess_id, vless_id, trojan_password, access_allowed FROM users"
                                       f" WHERE access_version > {version - 10} ORDER BY access_version, id",
            "accounts whose time ended": f"UPDATE users SET access_allowed = 0, access_version = {version} WHERE"
                                         f" access_allowed = 1 AND due_at <= {now}",
            "accounts whose allowance is spent": f"UPDATE users SET access_allowed = 0, access_version = {version}"
                                                 f" WHERE access_allowed = 1 AND over_allowance_until > 0"
                                                 f" AND over_allowance_until > {now}",
            "accounts joining": f"UPDATE users SET access_allowed = 1, access_version = {version} WHERE"
                                f" access_allowed = 0 AND (due_at > {now} AND over_allowance_until <= {now})",
        }
        plans = {}
        for name, statement in statements.items():
            # Analysed for real timings, inside a transaction that is undone.
            text = self.pg.sql(f"BEGIN; EXPLAIN (ANALYZE, COSTS OFF) {statement}; ROLLBACK")
            plans[name] = text
        return plans

    def stop(self):
        for part in ("backend", "pg"):
            if hasattr(self, part):
                try:
                    getattr(self, part).stop()
                except Exception as error:  # a clean-up failure must not hide the run's
                    log(f"fleet: stopping {part}: {error}")
        shutil.rmtree(self.work, ignore_errors=True)

    def report(self, markdown):
        args = self.args
        fetch, report = self.latency["fetch"], self.latency["report"]
        rows = [
            ("backend CPU", f"{self.server_cpu:.1f} % of one core"),
            ("PostgreSQL CPU", f"{self.pg_cpu:.1f} % of one core"),
            ("list fetch p50 / p99", f"{percentile(fetch, 0.5):.1f} / {percentile(fetch, 0.99):.1f} ms"),
            ("report p50 / p99", f"{percentile(report, 0.5):.1f} / {percentile(report, 0.99):.1f} ms"),
            ("database growth", f"{self.growth / (1 << 20):.0f} MiB a day"),
            ("rounds (errors: fetch, report)",
             f"{self.rounds:,} ({self.errors['fetch']}, {self.errors['report']})"),
            ("list changes sent", f"{self.changes:,} entries, {self.changes / max(1, len(fetch)):.1f} a fetch"),
        ]
        setup = (f"{args.nodes} nodes, a fetch and a report each every {args.interval} s, spread evenly; "
                 f"{args.users:,} users on each list among {args.accounts:,} accounts; "
                 f"{args.active:,} users a report; measured over {self.elapsed:.0f} s")
        if markdown:
            from bench import machine
            print(f"Measured on {machine()}; {setup}.\n")
            print("| measure | value |")
            print("|---|---|")
            for name, value in rows:
                print(f"| {name} | {value} |")
        else:
            print(setup)
            for name, value in rows:
                print(f"{name:<34} {value}")
        for name, plan in self.plans.items():
            print(f"\nplan, {name}:")
            for line in plan.splitlines():
                print("    " + line)


def main(argv):
    parser = argparse.ArgumentParser(prog="scripts/bench --only fleet", description=__doc__.split("\n")[0])
    parser.add_argument("--nodes", type=int, default=200, help="nodes, one line each (default 200)")
    parser.add_argument("--users", type=int, default=10_000, help="accounts on the lists (default 10,000)")
    parser.add_argument("--accounts", type=int, default=2_000_000,
                        help="accounts in all; the rest have run out (default 2,000,000)")
    parser.add_argument("--active", type=int, default=1_000, help="users in each report (default 1,000)")
    parser.add_argument("--interval", type=int, default=60, help="seconds between a node's rounds (default 60)")
    parser.add_argument("--seconds", type=float, default=300, help="length of the measured run (default 300)")
    parser.add_argument("--churn-seconds", type=float, default=5,
                        help="seconds between one account leaving and one joining (default 5)")
    parser.add_argument("--markdown", action="store_true", help="print the table for README")
    args = parser.parse_args(argv)
    args.accounts = max(args.accounts, args.users)
    fleet = Fleet(args)
    try:
        fleet.start()
        fleet.run()
    finally:
        fleet.stop()
    fleet.report(args.markdown)
    return 0 if not any(fleet.errors.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
