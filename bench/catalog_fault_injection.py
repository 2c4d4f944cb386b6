#!/usr/bin/env python3
"""Fault injection against the catalog downloads of the `ballotra` command line.

    bench/catalog_fault_injection.py --ballotra build/release/src/host/ballotra [--faults 1000]

Starts the misbehaving HTTPS server of the tests (tests/support/hostile_server.py) with a
throw-away CA, publishes a catalog of six files (half with a published digest, half with only a
published size), and runs `ballotra download --election E` again and again, each run with a
fault chosen at random for most files (the others behave, so that some runs succeed) (a cut body with or without a length, a TCP reset, a 206
at the wrong byte or without Content-Range, a gzip body, an endless body, a false length, a
file changed between two attempts, a slow body), and some runs killed with SIGKILL at a random
moment. Installed copies are removed at random so that installs keep happening.

After every run each local file is compared with the server's file:
  - installed: the file is in place with the server's bytes (counted when it appears);
  - corrupt:   a file is in place with other bytes (goal 0);
  - wrong success: the command exited 0 while a file was missing or wrong (goal 0).
A last run without faults must install every file.
"""

import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "support", "hostile_server.py")
ELECTION = "Faults 2040"
FILES = ["AK.db", "CA.db", "DE.db", "NY.db", "PA.db", "TX.db"]


def sh(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    sh(["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Fault CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    sh(["openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], folder)
    sh(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], folder)


class Catalog:
    def __init__(self, root, base):
        self.root = root
        self.base = base
        self.bytes = {}
        self.generation = collections.Counter()
        os.makedirs(os.path.join(root, "cat", ELECTION), exist_ok=True)

    def path(self, name):
        return os.path.join(self.root, "cat", ELECTION, name)

    def publish(self, name, rng):
        size = rng.choice([96, 160, 256]) * 1024
        self.generation[name] += 1
        data = rng.randbytes(size)
        with open(self.path(name), "wb") as f:
            f.write(data)
        self.bytes[name] = data
        self.write_manifest()

    def write_manifest(self):
        if any(name not in self.bytes for name in FILES):
            return  # the first files are still being written
        dbs = []
        for i, name in enumerate(FILES):
            entry = {"name": name, "url": self.base + "cat/" + ELECTION.replace(" ", "%20") + "/" + name,
                     "size": len(self.bytes[name])}
            if i % 2 == 0:
                entry["sha256"] = hashlib.sha256(self.bytes[name]).hexdigest()
            dbs.append(entry)
        with open(os.path.join(self.root, "cat", "new_elections.json"), "w") as f:
            json.dump([{"name": ELECTION, "description": "fault injection", "dbs": dbs}], f)

    def set_mode(self, name, mode):
        path = self.path(name) + ".mode"
        if mode:
            with open(path, "w") as f:
                f.write(mode)
        elif os.path.exists(path):
            os.remove(path)


def fault_for(rng, size):
    kind = rng.choice(["cut", "cutlen", "reset", "wrong-start", "range-no-cr", "gzip", "endless", "liar", "changed",
                       "slow", "status"])
    if kind in ("cut", "cutlen", "reset"):
        return kind, "%s:%d" % (kind, rng.randrange(1, size))
    if kind == "wrong-start":
        return kind, "wrong-start:%d" % rng.randrange(1, 5000)
    if kind == "slow":
        return kind, "slow:4000000"
    if kind == "status":
        return kind, "status:%d" % rng.choice([403, 404, 500, 503])
    if kind == "changed":
        return kind, ""
    return kind, kind


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ballotra", required=True)
    parser.add_argument("--faults", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=24)
    options = parser.parse_args()
    rng = random.Random(options.seed)
    work = tempfile.mkdtemp(prefix="ballotra-faults-")
    server = None
    try:
        make_certificates(work)
        www = os.path.join(work, "www")
        os.makedirs(www)
        server = subprocess.Popen([sys.executable, SERVER, "--cert", os.path.join(work, "server.pem"), "--key",
                                   os.path.join(work, "server.key"), "--root", www],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = int(server.stdout.readline().split()[1])
        base = "https://127.0.0.1:%d/" % port
        catalog = Catalog(www, base)
        for name in FILES:
            catalog.publish(name, rng)
        data = os.path.join(work, "data")
        env = dict(os.environ, BALLOTRA_CATALOG_BASE_URL=base + "cat/", BALLOTRA_CA_FILE=os.path.join(work, "ca.pem"),
                   QT_QPA_PLATFORM="offscreen")
        local = os.path.join(data, "Ballotra", "Databases", ELECTION)
        command = [options.ballotra, "--data-dir", data, "download", "--election", ELECTION]

        faults = collections.Counter()
        stats = collections.Counter()
        started = time.time()
        injected = 0
        while injected < options.faults:
            kill = rng.random() < 0.15
            for name in FILES:
                if kill:
                    catalog.set_mode(name, "slow:2000000")
                    continue
                if rng.random() < 0.4:
                    catalog.set_mode(name, "")  # this file behaves; so some runs can succeed
                    continue
                kind, mode = fault_for(rng, len(catalog.bytes[name]))
                if kind == "changed":
                    # The publisher replaces the file between two attempts; a copy already
                    # installed is removed as a user would before fetching the new one.
                    catalog.publish(name, rng)
                    if os.path.exists(os.path.join(local, name)):
                        os.remove(os.path.join(local, name))
                catalog.set_mode(name, mode)
                faults[kind] += 1
                injected += 1
            before = {name: os.path.exists(os.path.join(local, name)) for name in FILES}
            process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if kill:
                time.sleep(rng.uniform(0.0, 0.4))
                process.send_signal(signal.SIGKILL)
                faults["kill -9"] += 1
                injected += 1
            try:
                _, err = process.communicate(timeout=180)
            except subprocess.TimeoutExpired:
                process.kill()
                _, err = process.communicate()
                stats["hung runs"] += 1
            stats["runs"] += 1
            all_right = True
            for name in FILES:
                path = os.path.join(local, name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        right = f.read() == catalog.bytes[name]
                    if right and not before[name]:
                        stats["files installed"] += 1
                    if not right:
                        stats["files corrupt"] += 1
                        all_right = False
                        print("corrupt: %s after %s" % (name, err.strip()[-300:]), file=sys.stderr)
                        os.remove(path)
                else:
                    all_right = False
                partial = path + ".tmp"
                if os.path.exists(partial) and os.path.getsize(partial) > len(catalog.bytes[name]):
                    stats["partial files past the published size"] += 1
            if process.returncode == 0:
                stats["runs that succeeded"] += 1
                if not all_right:
                    stats["wrong successes"] += 1
                    print("wrong success: %s" % err.strip()[-300:], file=sys.stderr)
            # Installed copies go at random, so that installs keep happening.
            for name in FILES:
                path = os.path.join(local, name)
                if os.path.exists(path) and rng.random() < 0.5:
                    os.remove(path)

        # Without faults, everything must arrive.
        for name in FILES:
            catalog.set_mode(name, "")
        final = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        complete = all(os.path.exists(os.path.join(local, n)) and open(os.path.join(local, n), "rb").read() == catalog.bytes[n]
                       for n in FILES)
        elapsed = time.time() - started
        print("faults injected: %d in %d runs (%.0f s)" % (injected, stats["runs"], elapsed))
        for kind, count in sorted(faults.items()):
            print("  %-12s %d" % (kind, count))
        print("files installed: %d" % stats["files installed"])
        print("files corrupt: %d (goal 0)" % stats["files corrupt"])
        print("wrong successes: %d (goal 0)" % stats["wrong successes"])
        print("runs that succeeded: %d" % stats["runs that succeeded"])
        print("partial files past the published size: %d (goal 0)" % stats["partial files past the published size"])
        print("hung runs: %d (goal 0)" % stats["hung runs"])
        print("final run without faults: exit %d, every file in place: %s" % (final.returncode, "yes" if complete else "NO"))
        bad = stats["files corrupt"] or stats["wrong successes"] or stats["partial files past the published size"] or \
            stats["hung runs"] or final.returncode != 0 or not complete
        return 1 if bad else 0
    finally:
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
