#!/usr/bin/env python3
"""Polls the host page as its open tabs would, until stopped (SIGTERM):
   bench/page_pollers.py LOG_FILE CLIENTS PERIOD_MS
Waits for the "Host page: URL#KEY" line in LOG_FILE (at most 20 s), then
CLIENTS threads each ask /api/state every PERIOD_MS with the key. At the end
prints how many requests were answered and how many failed."""
import http.client
import re
import signal
import sys
import threading
import time

log_file, clients, period = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1000.0
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
link = None
deadline = time.monotonic() + 20
while link is None and time.monotonic() < deadline and not stop.is_set():
    try:
        with open(log_file, encoding="utf-8", errors="replace") as f:
            m = re.search(r"Host page: http://127\.0\.0\.1:(\d+)/#([0-9a-f]{64})", f.read())
            if m:
                link = (int(m.group(1)), m.group(2))
    except OSError:
        pass
    stop.wait(0.05)
if link is None:
    print("pollers: no host page link")
    sys.exit(1)
counts = {"ok": 0, "failed": 0}
lock = threading.Lock()


def poll():
    after = 0
    while not stop.is_set():
        began = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", link[0], timeout=5)
            c.request("GET", f"/api/state?log={after}", headers={"X-Page-Key": link[1]})
            r = c.getresponse()
            body = r.read()
            ok = r.status == 200
            for n in re.findall(rb'"n":(\d+)', body):
                after = max(after, int(n))
            c.close()
        except OSError:
            ok = False
        with lock:
            counts["ok" if ok else "failed"] += 1
        stop.wait(max(0.0, period - (time.monotonic() - began)))


threads = [threading.Thread(target=poll) for _ in range(clients)]
for t in threads:
    t.start()
while not stop.is_set():
    stop.wait(0.5)
for t in threads:
    t.join()
print(f"pollers: {counts['ok']} answered, {counts['failed']} failed")
