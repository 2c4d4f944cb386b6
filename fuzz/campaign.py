#!/usr/bin/env python3
"""Runs one fuzzer built by scripts/fuzz until its features stop growing, 10 M executions or a time cap.

Usage: fuzz/campaign.py NAME SECONDS [MAX_LEN] [MINIMUM_SECONDS]

The fuzzer runs alone under nice -n 19 with a single job, on build/fuzz/corpus/NAME (written) and
fuzz/corpus/NAME (read), with fuzz/NAME.dict when there is one. It is stopped early once no new
feature (ft:) has appeared for a quarter of the time since the corpus was loaded, and not before
MINIMUM_SECONDS (default 120). The log, with each line's time, goes to build/fuzz/logs/NAME.log;
the last lines say where features last grew. Build the fuzzers first: scripts/fuzz 1.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

name, cap = sys.argv[1], int(sys.argv[2])
max_len = sys.argv[3] if len(sys.argv) > 3 else "4096"
minimum = int(sys.argv[4]) if len(sys.argv) > 4 else 120
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
out = os.path.join(root, "build", "fuzz")
os.makedirs(os.path.join(out, "logs"), exist_ok=True)
os.makedirs(os.path.join(out, "artifacts"), exist_ok=True)
os.makedirs(os.path.join(out, "corpus", name), exist_ok=True)
args = ["nice", "-n", "19", os.path.join(out, f"{name}_fuzzer"), "-runs=10000000", f"-max_total_time={cap}",
        "-timeout=10", "-rss_limit_mb=2048", f"-max_len={max_len}", "-print_final_stats=1",
        f"-artifact_prefix={out}/artifacts/{name}-"]
dictionary = os.path.join(root, "fuzz", f"{name}.dict")
if os.path.exists(dictionary):
    args.append(f"-dict={dictionary}")
args += [os.path.join(out, "corpus", name), os.path.join(root, "fuzz", "corpus", name)]

# A status line of libFuzzer: "#123 NEW cov: 10 ft: 20 corp: ..."
status = re.compile(r"^#(\d+)\s+(\w+)\s+cov: (\d+) ft: (\d+)")
state = {"loaded": None, "grew": None, "grew_at": 0, "features": -1}
lock = threading.Lock()
log = open(os.path.join(out, "logs", f"{name}.log"), "w")
log.write(" ".join(args) + "\n")
start = time.time()
fuzzer = subprocess.Popen(args, stdout=log, stderr=subprocess.PIPE, text=True, errors="replace")


def read():
    for line in fuzzer.stderr:
        now = time.time()
        with lock:
            log.write(f"[{now - start:8.1f}s] {line}")
            log.flush()
            match = status.match(line)
            if not match:
                continue
            if match.group(2) == "INITED":
                state["loaded"] = state["grew"] = now
            if int(match.group(4)) > state["features"]:
                state["features"] = int(match.group(4))
                if match.group(2) != "INITED":
                    state["grew"], state["grew_at"] = now, int(match.group(1))


reader = threading.Thread(target=read)
reader.start()
stopping = False
while fuzzer.poll() is None:
    time.sleep(2)
    with lock:
        if state["loaded"] is None or stopping:
            continue
        now = time.time()
        running, quiet = now - state["loaded"], now - state["grew"]
        if running >= minimum and quiet >= 0.25 * running:
            log.write(f"campaign: no new feature for {quiet:.0f} s of {running:.0f} s, stopping\n")
            fuzzer.send_signal(signal.SIGINT)
            stopping = True
reader.join()
log.close()

# The figures of the run: executions, coverage and features at the start and the end, where they last grew.
text = open(log.name, errors="replace").read()
rows = re.findall(r"#(\d+)\s+(\w+)\s+cov: (\d+) ft: (\d+) corp: (\d+)/(\S+)", text)
executions = re.search(r"stat::number_of_executed_units: (\d+)", text)
executions = int(executions.group(1)) if executions else 0
first = next((r for r in rows if r[1] == "INITED"), rows[0] if rows else None)
last = rows[-1] if rows else None
plateau = executions > 0 and state["grew_at"] <= 0.9 * executions
summary = (f"{name}: exit {fuzzer.returncode}; {executions} executions; "
           f"cov {first[2] if first else '?'} -> {last[2] if last else '?'}; ft {first[3] if first else '?'} -> {last[3] if last else '?'}; "
           f"corpus {first[4] if first else '?'} -> {last[4] if last else '?'} inputs; features last grew at #{state['grew_at']}; "
           f"{'plateau' if plateau else ('10 M executions' if executions >= 10000000 else 'still growing')}")
with open(log.name, "a") as extra:
    extra.write("campaign: " + summary + "\n")
print(summary)
sys.exit(fuzzer.returncode)
