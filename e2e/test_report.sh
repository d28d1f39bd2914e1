#!/bin/sh
# The HTML report of a run on the built program: written for a pass, a fail (a machine check in
# the kernel log), a run ended by a signal, and refused with status 2 where it cannot be written;
# then opened in headless Chromium: its DOM holds the verdict, one line per stretch of each
# series with the JSON's number of points, every record and figure, and nothing that runs; its
# screenshot is not blank. Without Chromium or python3 the browser part is skipped and says so.
. "$(dirname "$0")/lib.sh"

LOG="$WORK/data/tervik.log"
SCRIPT='<script>alert(1)</script>'
IMAGE='"><img src=x onerror=alert(1)>'
mkdir -p "$WORK/proc/sys/kernel"
printf '%s\n' "$SCRIPT" >"$WORK/proc/sys/kernel/hostname"
run_full() {
  (cd "$WORK/start" && E2E_RUN="$E2E_RUN" TERVIK="$WORK/data" TERVIK_PROCFS="$WORK/proc" \
    "$TERVIK_BIN" --run math,memory --load full --memory-size 64M --json "$@" \
    </dev/null >"$WORK/out" 2>"$WORK/err")
}

# A pass.
status=0
run_full --math-seconds 1 --report "$WORK/pass.html" || status=$?
assert_eq "$status" 0 "exit status of a passing run: $(cat "$WORK/err")"
cp "$WORK/out" "$WORK/pass.json"
cp "$WORK/err" "$WORK/pass.err"
grep -qF '<h1 class="verdict pass" id="verdict">PASS</h1>' "$WORK/pass.html" ||
  fail "no PASS in the page"

# A fail: a machine check comes into the kernel log while the math test runs, markup in it.
rm -f "$LOG"
run_full --math-seconds 4 --report "$WORK/fail.html" --printer "$WORK/$IMAGE" &
pid=$!
wait_for_log "Start CPU and Math Tests."
printf '3,3,300,-;mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: %s %s\n' "$SCRIPT" \
  "$IMAGE" >>"$TERVIK_KMSG"
status=0
wait "$pid" || status=$?
assert_eq "$status" 1 "exit status of a failing run"
cp "$WORK/out" "$WORK/fail.json"
cp "$WORK/err" "$WORK/fail.err"
grep -qF '<h1 class="verdict fail" id="verdict">FAIL</h1>' "$WORK/fail.html" ||
  fail "no FAIL in the page"
grep -qF "Bank 5: &lt;script&gt;alert(1)&lt;/script&gt; &quot;&gt;&lt;img src=x" "$WORK/fail.html" ||
  fail "the kernel record is not in the page as text"
grep -qF "<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>" "$WORK/fail.html" ||
  fail "the host name is not in the page as text"
grep -qF "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</td>" "$WORK/fail.html" ||
  fail "the printer target is not in the page as text"
for page in pass fail; do
  grep -qiF "<script" "$WORK/$page.html" && fail "a script in the $page page"
  grep -qiF "<img" "$WORK/$page.html" && fail "an image in the $page page"
done

# A signal: the page is written once the run has unwound, INTERRUPTED with the signal's record.
rm -f "$LOG"
run_full --math-seconds 60 --report "$WORK/signal.html" &
pid=$!
wait_for_log "Start CPU and Math Tests."
tervik=$(tervik_pid)
kill -TERM "$tervik"
status=0
wait "$pid" || status=$?
assert_eq "$status" 143 "exit status of a run ended by SIGTERM"
grep -qF '<h1 class="verdict interrupted" id="verdict">INTERRUPTED</h1>' "$WORK/signal.html" ||
  fail "no INTERRUPTED in the page"
grep -qF "Run Stopped by Signal SIGTERM." "$WORK/signal.html" || fail "no signal record in the page"

# A name that cannot take the page is refused before any test, status 2 and why, and never
# written through: a link planted there (its target untouched), a FIFO (no wait for a reader),
# a directory that is a file, one that is not there. So is the page of a rack's summary.
echo keep >"$WORK/decoy"
ln -s "$WORK/decoy" "$WORK/link.html"
mkfifo "$WORK/fifo.html"
mkdir "$WORK/rack"
cp "$WORK/pass.json" "$WORK/rack/host.json"
for refusal in "$WORK/link.html:it is a symbolic link" "$WORK/fifo.html:it is not a regular file" \
  "/proc/version/r.html:Not a directory" "$WORK/none/run.html:No such file or directory"; do
  page=${refusal%%:*}
  why=${refusal#*:}
  rm -f "$LOG"
  status=0
  (cd "$WORK/start" && E2E_RUN="$E2E_RUN" TERVIK="$WORK/data" TERVIK_PROCFS="$WORK/proc" \
    timeout 60 "$TERVIK_BIN" --run math --load full --math-seconds 30 --json --report "$page" \
    </dev/null >"$WORK/out" 2>"$WORK/err") || status=$?
  assert_eq "$status" 2 "exit status with the report at $page"
  grep -qxF "tervik: cannot write the report $page: $why" "$WORK/err" ||
    fail "no message about $page in $(cat "$WORK/err")"
  grep -q '^{"verdict":"ERROR",' "$WORK/out" || fail "no ERROR verdict: $(cat "$WORK/out")"
  ! grep -qF "Start CPU" "$LOG" 2>/dev/null || fail "a test ran with the report at $page"
  status=0
  "$TERVIK_BIN" --summary "$WORK/rack" --report "$page" >"$WORK/out" 2>"$WORK/err" || status=$?
  assert_eq "$status" 2 "exit status of the summary with its page at $page"
  grep -qxF "tervik: cannot write the report $page: $why" "$WORK/err" ||
    fail "no message about the summary's $page in $(cat "$WORK/err")"
  [ ! -s "$WORK/out" ] || fail "a summary printed with its page refused: $(cat "$WORK/out")"
done
assert_eq "$(cat "$WORK/decoy")" keep "the link's target"
[ -p "$WORK/fifo.html" ] || fail "the FIFO was replaced"

CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$CHROMIUM" ] || ! command -v python3 >/dev/null 2>&1; then
  echo "SKIP [$E2E_NAME]: the browser part needs chromium and python3 (make setup installs them)"
  pass
  exit 0
fi
browser() {
  E2E_RUN="$E2E_RUN" timeout 120 "$CHROMIUM" --headless --no-sandbox --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$WORK/chromium" "$@" 2>>"$WORK/chromium.err"
}
for page in pass fail; do
  browser --dump-dom "file://$WORK/$page.html" >"$WORK/$page.dom" ||
    fail "chromium could not open the $page page: $(tail -5 "$WORK/chromium.err")"
  python3 - "$WORK/$page.json" "$WORK/$page.dom" "$WORK/$page.err" <<'EOF' || fail "the $page page's DOM"
import json, re, sys
from html.parser import HTMLParser

verdict = json.load(open(sys.argv[1]))
dom = open(sys.argv[2], encoding="utf-8").read()
records = [l.rstrip("\n") for l in open(sys.argv[3], encoding="utf-8") if l.strip()]

class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.lines, self.items, self.cells, self.where = [], {}, [], [], None
        self.heading = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        if tag == "polyline":
            self.lines.setdefault(a["data-series"], []).append(len(a["points"].split()))
        if tag in ("li", "td", "h1"):
            self.where, self.text = tag, ""
    def handle_data(self, data):
        if self.where:
            self.text += data
    def handle_endtag(self, tag):
        if tag == self.where:
            {"li": self.items, "td": self.cells}.get(tag, []).append(self.text)
            if tag == "h1":
                self.heading = self.text
            self.where = None

page = Page()
page.feed(dom)
problems = []
if page.heading != verdict["verdict"]:
    problems.append(f"heading {page.heading!r}, verdict {verdict['verdict']!r}")
if "script" in page.tags or "img" in page.tags:
    problems.append("a script or image element in the DOM")
samples = verdict["samples"]
series = {"throughput-" + t: v for t, v in samples["throughput"].items()}
counters = ("edacCorrected", "edacUncorrected", "machineChecks", "deferredErrors")
series.update({k: samples[k] for k in ("cpuC", "cpuMHz", "throttleCount") + counters})
# This host's counters, read or not: a plot of those read, or the words.
unread = all(v is None for k in counters for v in samples[k])
if unread != ("Error counters: not available" in dom):
    problems.append(f"error counters all unread: {unread}, page says otherwise")
for name, values in series.items():
    stretches, run = [], 0
    for value in values + [None]:
        if value is None:
            if run:
                stretches.append(run)
            run = 0
        else:
            run += 1
    if page.lines.get(name, []) != stretches:
        problems.append(f"{name}: lines {page.lines.get(name)} for stretches {stretches}")
for record in records:
    if record not in page.items:
        problems.append(f"record missing: {record!r}")
def numbers(value, where):
    if isinstance(value, dict):
        for k, v in value.items():
            yield from numbers(v, f"{where}.{k}")
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from numbers(v, f"{where}[{i}]")
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        yield where, value
text = "\n".join(page.cells)
for where, value in list(numbers(verdict["results"], "results")) + list(numbers(verdict["health"], "health")):
    shown = json.dumps(value)
    if not re.search(r"(^|\s)" + re.escape(shown) + r"($|\s)", text, re.M):
        problems.append(f"{where} = {shown} not in the page")
print("\n".join(problems), file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
  browser --screenshot="$WORK/$page.png" --window-size=1200,2000 "file://$WORK/$page.html" \
    >/dev/null || fail "chromium made no screenshot of the $page page"
  size=$(wc -c <"$WORK/$page.png" | tr -d ' ')
  # A blank page of this size compresses to a few KB; text, tables and colour take far more.
  [ "$size" -gt 30000 ] || fail "the $page page's screenshot is blank: $size bytes"
done
pass
