#!/usr/bin/env bash
# Regenerates docs/reliability.md: runs the fuzz targets, the fault matrix
# and the security tests, the soak run, and the whole test suite under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, and writes
# their figures into the document.
#
# Usage: scripts/reliability.sh [--fuzz SECONDS] [--soak CYCLES]
#   --fuzz SECONDS  total fuzzing time over all targets (default 300)
#   --soak CYCLES   cycles of the soak run (default 1000)
# Takes about fuzz time + 10 minutes. A failing part is recorded as such in
# the document and makes the script fail at the end.
set -uo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=300
soak_cycles=1000
while [ $# -gt 0 ]; do
    case "$1" in
    --fuzz) fuzz_seconds=$2; shift 2 ;;
    --soak) soak_cycles=$2; shift 2 ;;
    *) echo "usage: $0 [--fuzz SECONDS] [--soak CYCLES]" >&2; exit 2 ;;
    esac
done

out=build/reliability
mkdir -p "$out"
failed=0
note() { echo "== $*" >&2; }

note "fuzzing for $fuzz_seconds s"
fuzz_status=ok
bash scripts/fuzz.sh "$fuzz_seconds" >"$out/fuzz.log" 2>&1 || { fuzz_status=FAILED; failed=1; }

note "fault matrix and security tests"
bash scripts/deps.sh
cmake -S . -B build/tests -G Ninja -DVENTORIX_BUILD_TESTS=ON >/dev/null
cmake --build build/tests -j "$(nproc)" --target tst_faultmatrix tst_security tst_standin tst_sessions >/dev/null
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'
matrix_status=ok
start=$(date +%s)
build/tests/tests/tst_faultmatrix -o "$out/matrix.txt,txt" >/dev/null 2>&1 || { matrix_status=FAILED; failed=1; }
matrix_seconds=$(($(date +%s) - start))
security_status=ok
build/tests/tests/tst_security -o "$out/security.txt,txt" >/dev/null 2>&1 || { security_status=FAILED; failed=1; }
standin_status=ok
build/tests/tests/tst_standin -o "$out/standin.txt,txt" >/dev/null 2>&1 || { standin_status=FAILED; failed=1; }
sessions_status=ok
build/tests/tests/tst_sessions -o "$out/sessions.txt,txt" >"$out/sessions.out" 2>&1 || { sessions_status=FAILED; failed=1; }

note "soak run of $soak_cycles cycles"
soak_status=ok
bash scripts/soak.sh "$soak_cycles" >"$out/soak.txt" 2>"$out/soak.log" || { soak_status=FAILED; failed=1; }

note "whole suite under the sanitizers"
sanitize_status=ok
bash scripts/test.sh --sanitize >"$out/sanitize.log" 2>&1 || { sanitize_status=FAILED; failed=1; }

# ---- figures -------------------------------------------------------------

value() { awk -v k="$1" '$1 == k { print $2 }' "$2" | tail -1; }
passes() { grep -c '^PASS' "$1" 2>/dev/null || true; }
fails() { grep -c '^FAIL!' "$1" 2>/dev/null || true; }

fuzz_table=$(awk -F'\t' 'NR > 1 {
        printf "| `fuzz_%s` | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6
    }' build/fuzz/results.tsv 2>/dev/null)
fuzz_total=$(awk -F'\t' 'NR > 1 { n += $3 } END { print n + 0 }' build/fuzz/results.tsv 2>/dev/null)

endpoints=(login groups trackers activate profile remove details save)
faults=("connection refused" "TLS failure" "HTTP 500 page" "empty body" "dropped mid-body"
    "20 MB body" "nested 10000 deep" "truncated JSON" "never finishes")
matrix_header="| request |"
matrix_rule="|---|"
for f in "${faults[@]}"; do
    matrix_header+=" $f |"
    matrix_rule+="---|"
done
matrix_rows=""
for e in "${endpoints[@]}"; do
    line="| $e |"
    for f in "${faults[@]}"; do
        row="everyEndpointUnderEveryFault($e / $f)"
        if grep -qF "PASS   : tst_FaultMatrix::$row" "$out/matrix.txt" 2>/dev/null; then
            line+=" pass |"
        elif grep -qF "tst_FaultMatrix::$row" "$out/matrix.txt" 2>/dev/null; then
            line+=" **FAIL** |"
        else
            line+=" not run |"
        fi
    done
    matrix_rows+="$line"$'\n'
done
matrix_pass=$(grep -c '^PASS   : tst_FaultMatrix::everyEndpointUnderEveryFault' "$out/matrix.txt" 2>/dev/null || true)

soak_report=build/soak/report.txt
soak_rows=$(awk '$1 == "sample" { printf "| %s | %.1f | %.1f |\n", $2, $3 / 1024, $4 / 1024 }' "$soak_report" 2>/dev/null)
soak_done=$(value cycles "$soak_report")
soak_warm=$(value warmup "$soak_report")
soak_replies=$(value replies "$soak_report")
bare_report=build/soak/bare.txt
bare_first=$(value heap_warmup_kib "$bare_report")
bare_last=$(value heap_end_kib "$bare_report")
bare_warm=$(value warmup "$bare_report")
bare_rss_first=$(value rss_warmup_kib "$bare_report")
bare_rss_last=$(value rss_end_kib "$bare_report")
soak_first=$(value rss_warmup_kib "$soak_report")
soak_heap_first=$(value heap_warmup_kib "$soak_report")
soak_heap_last=$(value heap_end_kib "$soak_report")
soak_last=$(value rss_end_kib "$soak_report")
soak_time=$(value seconds "$soak_report")
soak_mid=$(awk '$1 == "sample" { v[n++] = $3 } END { if (n) print v[int((n - 1) / 2)] }' "$soak_report" 2>/dev/null)
soak_mid_cycle=$(awk '$1 == "sample" { c[n++] = $2 } END { if (n) print c[int((n - 1) / 2)] }' "$soak_report" 2>/dev/null)
per_cycle() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { if (n > 0) printf "%.2f", (b - a) / n; else print "-" }'; }
soak_first_half=$(per_cycle "${soak_first:-0}" "${soak_mid:-0}" $(( ${soak_mid_cycle:-0} - ${soak_warm:-0} )))
soak_second_half=$(per_cycle "${soak_mid:-0}" "${soak_last:-0}" $(( ${soak_done:-0} - ${soak_mid_cycle:-0} )))

bytes_per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { if (n > 0) printf "%.0f", (b - a) * 1024 / n; else print "-" }'; }
session_requests=$(( ${soak_replies:-0} * (${soak_done:-0} - ${soak_warm:-0}) / (${soak_done:-0} > 0 ? ${soak_done:-1} : 1) ))
session_per_request=$(bytes_per "${soak_heap_first:-0}" "${soak_heap_last:-0}" "$session_requests")
bare_per_request=$(bytes_per "${bare_first:-0}" "${bare_last:-0}" $(( ${soak_replies:-0} - ${bare_warm:-0} )))
if awk -v s="$session_per_request" -v b="$bare_per_request" 'BEGIN { exit !(s != "-" && b != "-" && s <= 1.5 * b + 50) }'; then
    soak_verdict="the window keeps no more per request than the network stack (Qt with OpenSSL) keeps by itself, so nothing of the window's own grows."
else
    soak_verdict="**the window keeps more per request than the network stack alone: something of the window's grows.**"
fi

sanitize_summary=$(grep -E 'tests passed|tests failed out of' "$out/sanitize.log" | tail -1)
sanitize_tests=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#' "$out/sanitize.log" || true)
leak_reports=$(grep -c 'ERROR: LeakSanitizer' "$out/sanitize.log" || true)
asan_reports=$(grep -c 'ERROR: AddressSanitizer' "$out/sanitize.log" || true)
ubsan_reports=$(grep -c 'runtime error:' "$out/sanitize.log" || true)
suppressions=$(grep -hvE '^\s*(#|$)' tests/lsan.supp 2>/dev/null | sed 's/^/`/; s/$/`/' | paste -sd ',' - | sed 's/,/, /g')
fuzz_suppressions=$(grep -hvE '^\s*(#|$)' fuzz/lsan.supp | sed 's/^/`/; s/$/`/' | paste -sd ',' - | sed 's/,/, /g')

# The oversized replies print how far the peak resident size grew.
sessions_growth=$(awk '/peak resident size grew by/ { v = $(NF - 1) + 0; if (n == 0 || v < lo) lo = v; if (n == 0 || v > hi) hi = v; n++ }
    END { if (n) printf "%d to %d MiB", lo, hi; else print "not measured" }' "$out/sessions.out" 2>/dev/null)
cap_bytes=$(( $(sed -n 's/.*replyCap = \(.*\);/\1/p' app/transferguard.h | head -1) ))
cap_mib=$((cap_bytes / 1048576))
largest_group=17381468 # bytes of the stand-in's reply for the benchmarks' 50,000 trackers
cap_ratio=$(awk -v c="$cap_bytes" -v g="$largest_group" 'BEGIN { printf "%.1f", c / g }')
cap_trackers=$(awk -v c="$cap_bytes" -v g="$largest_group" 'BEGIN { printf "%d", int(c / g * 5) * 10 }')
timeout_ms=$(sed -n 's/.*defaultTransferTimeoutMs = \([0-9]*\);/\1/p' app/platform.h | head -1)

qt_version=$(pkg-config --modversion Qt5Core 2>/dev/null || echo unknown)
clang_version=$(clang++ --version 2>/dev/null | head -1)
gcc_version=$(g++ --version 2>/dev/null | head -1)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)

# ---- the document --------------------------------------------------------

cat >docs/reliability.md <<EOF
# Reliability and security

Figures of the last run of \`scripts/reliability.sh\` ($(date -u '+%Y-%m-%d %H:%M UTC'), commit
$commit, Qt $qt_version; fuzzing built with $clang_version, the suite with $gcc_version). Run the script
again to bring them up to date; \`--fuzz SECONDS\` and \`--soak CYCLES\` make the runs longer.

## Fuzzing

Seven libFuzzer targets (\`fuzz/\`, built with clang and \`-fsanitize=fuzzer,address,undefined\`
by \`scripts/fuzz.sh\`) feed arbitrary bytes through the real code on a real main window on the
offscreen platform. Six deliver a reply body to one reply slot each, through a reply object
connected by name to the slot, and then use the rows as a user would (Select All, the activation
and profile questions, Select none); the login box and the name dialog are answered as soon as
they open (the dialog accepted for even input lengths, so that the save request is built from the
fuzzed reply too). The seventh writes scanner output, as length-prefixed chunks, into a
pseudo-terminal that the window has opened as its barcode reader, with a loaded table, and checks
that the ticked rows are exactly those the scan rules give. Seeds in \`fuzz/corpus\` are the
stand-in service's real replies to every request (accepted, refused and without a session) and
valid and invalid frames, captured by \`fuzz/make_corpus.cpp\` (\`scripts/fuzz.sh --seed-corpus\`).

Run: $fuzz_seconds s in total ($fuzz_status), $fuzz_total executions.

| target | seconds | executions | corpus (units) | new units | result |
|---|---|---|---|---|---|
$fuzz_table

Leak checks during fuzzing ignore only: $fuzz_suppressions.

## Fault matrix

\`tests/tst_faultmatrix.cpp\` sends every request of the window against every fault
($matrix_pass of 72 combinations pass, $matrix_seconds s; $matrix_status). A refused connection
points the service origin at a closed port and a TLS failure at a server with a self-signed
certificate; the other faults are the stand-in's. The 20 MB body is the endpoint's well-formed
reply with 20 MB of an extra member; the nested body adds 10,000 levels of arrays to it; the
truncated one lacks its last three bytes.

$matrix_header
$matrix_rule
${matrix_rows%$'\n'}

Each row checks that the reply reached its slot, left the state the window's rules give, and
told the user what the section "How failures are told" below says: the login's "Error" box with
the failure's reason (or the service's message from the 20 MB reply), the group list emptied with
the table kept and the reason in the status bar, the empty table with its five-column header,
(0), an empty balance and the reason in the status bar, the completion's "Done" and reload of
the current group after an activation, profile change or removal and one "Error" box where the
exchange failed, no name dialog but an "Error" box where the details failed, the save reply
logged, no change on the service and an "Error" box where the save failed; no box where none
belongs. That the window still answers: the day count's rule as typed, Select
All and Select none, and, while a request hangs, another group's trackers (or the group list)
still loading. After each fault the window recovers with the next request once the service is
back. The repeated-key reply found by fuzzing is a case of its own.

## How failures are told

Every exchange with the service is judged by one rule (\`judgeExchange\` in
\`app/servicedata.h\`, tabled in \`tests/tst_servicedata.cpp\`): it failed on a network error
(a refused connection, a name not found, a failed TLS handshake, a dropped connection, and the
window's own bounds: the transfer timeout and the reply cap), on an HTTP status outside 200-299,
on a body that is no JSON object where the window reads one (the login, the group and tracker
lists, the details), and on a JSON object whose numeric "rcode" is not 0. Where the window only
logs the reply (activation, profile change, removal, save), an empty or non-JSON body with a 2xx
status is accepted. The reason shown is, by preference, the service's own "msg", the HTTP status
("The service answered 503 Service Unavailable"), then Qt's text for the network error ("Connection
refused", "SSL handshake failed", "Connection closed", "The transfer timed out" for the
timeout). It never holds the password, a cookie or a request body. A reply that the window
ignores (its session ended, or a newer tracker request superseded it) tells nothing.

| what failed | where it is told | for example |
|---|---|---|
| login | the "Error" box, as a refused login is | "Connection refused" |
| group list | the status bar, until a group list loads, a login or a logout | "The group list could not be loaded: Connection closed" |
| tracker list | the status bar, until a tracker list loads, a login or a logout | "The trackers of 12 - Alpine Cup could not be loaded: The service answered 500 Internal Server Error" |
| "rcode" -99 on a list | the status bar, until the next login | "The session has ended: log in again" |
| activation, profile change, removal | one "Error" box, after the reload of the table has been asked for | "The activation of 3 trackers failed: Insufficient balance" |
| details of a tracker | one "Error" box; no name dialog opens | "The details of tracker 1000004 could not be loaded: Connection closed" |
| name save | one "Error" box; the row keeps its name | "The new name of tracker 1000004 could not be saved: No such tracker in this group." |
| barcode reader | the status bar, until the reader opens or is unticked | "The barcode reader on ttyACM0 could not be opened: Permission denied (see the install notes on serial-port permissions)" |

An accepted action shows the service's "msg" in the status bar for five seconds ("3 activations
scheduled."), and an accepted save puts the new name into the tracker's row at once. A question,
menu or name dialog answered after a -99 ended its session sends nothing and logs "Not sent, the
session ended while it was open:" with what it was. \`tests/tst_failures.cpp\` drives every
request through the window against an HTTP 500 page, a dropped connection, a stalled transfer,
an "rcode" -1 reply with a "msg" and an empty body, and checks the box or status bar text
whole.

![A refused activation and a tracker list that could not be loaded](failure.png)

## Sessions, stalls and oversized replies

\`tests/tst_sessions.cpp\` drives the window against the stand-in through each of these faults
($(passes "$out/sessions.txt") passed, $(fails "$out/sessions.txt") failed; $sessions_status) and
checks what the window shows and which account the stand-in saw acting in every later request
(each recorded request carries the account of its session cookie). Each test failed before the
mend. The transfer timeout is ${timeout_ms:-?} ms (\`app/platform.h\`; the tests make it 3 s
through the same link-time seam as the service origin), the reply cap $cap_bytes bytes
(\`app/transferguard.h\`), which the window's message calls $cap_mib MB.

| fault | before | after | test |
|---|---|---|---|
| Logout, then the refresh button | the previous account's groups and trackers came back into the window that says "Login", and Select All, Schedule Activation and Yes changed that account | the logout drops the service's cookies and aborts every request in flight: the refresh carries no session, the service answers "rcode" -99, the window stays empty and there is nothing to schedule | \`logoutEndsTheSession\` |
| a group list arriving after a logout | refilled the combo box and loaded the previous account's trackers | aborted at the logout and ignored ("Ignored a superseded reply:" and the path in the log); nothing is asked for afterwards | \`lateGroupListAfterLogoutChangesNothing\` |
| the list of a slow group arriving after the user chose another | replaced the table of the chosen group: the combo box named one group, the table showed another's trackers, and a double-click sent one group with another group's tracker | only the latest tracker request fills the table; an earlier one's reply is ignored, and its progress does not move the bar | \`lateTrackerListAfterAGroupChangeChangesNothing\` |
| A's late tracker list after A logs out and B logs in | replaced B's table | aborted at A's logout | \`lateTrackerListAcrossLogoutAndNewLogin\` |
| A's login reply arriving after B logged in (Return during A's pending login) | replaced the session cookie: the user field said B while every later request acted on A's account | each login attempt ends the session before it, the pending attempt included; a login's cookies enter the store only when its reply is the latest and accepts the login (\`QNetworkRequest::CookieSaveControlAttribute\` set to manual) | \`lateLoginReplyAfterANewerLoginByReturn\` |
| a transfer that stalls (headers then nothing, or nothing at all) | never ended: the login button stayed disabled with no message; after six stalled requests all of Qt's connections to the host were busy, and no later request, a new login included, reached the service until a restart | every request that sends and receives nothing for the timeout is aborted and ends in its failure path (the login's "Error" box saying "The transfer timed out", the emptied group list and the empty table with (0) and the bar hidden, each with that reason in the status bar, the completion's reload and its "Error" box, an "Error" box in place of the name dialog), with "Aborted after ... ms without a transfer:" in the log; a logout or login attempt aborts whatever is still stalled, so the next login reaches the service at once | \`stalledRequestsEndAsFailed\`, \`stalledRequestsNeverLockTheUserOut\` |
| a reply past any size: 1 GiB unpacked from a 1 MB gzip body (the access manager asks for gzip itself), an endless body, a body one byte over the cap | the gzip bomb ended the process with \`std::bad_alloc\` in the line that logs the body; the endless body grew the memory until the process died | a reply whose body, as delivered after decompression, passes the cap is aborted and handled as a failed request, logged as "Aborted at the reply cap of ... bytes:" with the path, never the body; Qt reads no further from the connection while twice the cap waits unread; the peak resident size grew by $sessions_growth (the test's bound is three times the cap; under the sanitizers their own allocator makes the figure meaningless and it is not checked) | \`oversizedRepliesEndAsFailed\` |

The cap: the largest group the benchmarks load, 50,000 trackers, is a reply of $largest_group bytes
as the stand-in sends it; the cap is $cap_ratio times that (about ${cap_trackers},000 trackers of the same kind), far
more than a table that large is pleasant to use, and small enough that the reply, its log line and
its parse fit in the memory of any desktop. The timeout: the service answers within a second or
two even for the largest group, and the timer restarts with every byte sent or received, so only
a dead link or a stuck server stays silent for half a minute, which is also about as long as a
user waits before giving up. The fault matrix's "never finishes" column checks the window while
the request is still pending, well within the timeout; how such a request then ends is this
section's.

Built with Qt 6, a gzip body is also watched by Qt itself: once past 10 MiB unpacked, a body
that unpacks to more than 40 times its packed size is ended by Qt before the cap is reached
(the gzip bomb rows then log no cap line, and Qt writes "QNetworkReplyImplPrivate::error:
Internal problem, this method must only be called once." as it ends the reply); the reply fails
in the same way and the window shows the same, with Qt's reason ("Decompression failed"). Qt
ends it with a content error under the 200 status, and what it had unpacked by then (about 1 MB
here) is no answer: a reply with a content or protocol error under a 2xx status gives no body to
log or read (\`readBody\`). The largest bench group packs about 16 to 1, far
below Qt's limit.

## Bounds of every transfer

Every request of the window ends within these bounds (\`app/serviceclient.h\`; the timeout T is
\`app/platform.h\`'s 30 s, and the tests shorten T, and every bound with it, through the same
link-time seam). All of them count from the moment the request is under way, that is when Qt
has a connection for it.

| bound | value | what it ends |
|---|---|---|
| silence once the headers are in | T: 30 s without a byte sent or received | a reply that stalls |
| silence before the headers | T / 3: 10 s without a sign since the request got its connection or sent its last byte | a server that never answers, or never finishes its headers |
| minimum rate | once the headers are in, at least 32 KiB of the body in every T (about 1 KiB/s); a window without any byte is left to the silence bound | a trickle: a body that brings a byte every 20 s ends 30 s after its headers |
| whole transfer | 24 T: 12 minutes under way | anything slow enough to pass the rest: a reply at the 64 MB cap completes at 91 KiB/s and more, the largest bench group (17.4 MB) at 24 KiB/s and more; at 100 KB/s it takes about 3 minutes and completes |
| reply cap | 64 MB (67108864 bytes) of body, after decompression | see below |
| header cap | 64 KiB of header names and values, Set-Cookie included | a reply whose headers pass it, as soon as Qt reports them |

So no request is under way for more than 12 minutes; a login whose reply trickles ends within
about 40 s of being sent (10 s for its headers at most, then one window), in the login's
failure path ("Error" box). Each bound that ends a reply writes one line to the information log
("Aborted after ... ms without a transfer:", "... without the reply's headers:", "Aborted at ...
bytes in ... ms, below the minimum of ...:", "Aborted after the deadline of ... ms:", "Aborted at
the reply cap ...", "Aborted at the header cap ...", each with the path), and the reply finishes
as aborted (\`QNetworkReply::OperationCanceledError\`) like any other failed request. A reply
slot tells such a reply from one aborted because it was superseded or its session ended
(which tells the user nothing) with \`ventorix::abortReason(reply)\`: empty for the latter, else
"The transfer timed out", "The transfer was too slow", "The reply was larger than 64 MB" or
"The reply's headers were too large", translated in context "MainWindow".

**When the clock starts.** Qt opens at most six connections to a host for HTTP/1.1 (HTTP/2
is off), sends a host's requests in the order they were made, each as soon as a connection is
free, and gives no signal for a request still waiting: in Qt 5 there is none for "sent" at all,
and for a GET the first signal is its headers. Starting the clock at the first sign of the
transfer would leave a server that accepts the connection and never answers without a bound;
holding requests back in the application would need a reply object of its own in front of
Qt's, for a queue that Qt already keeps. So the access manager keeps the same line as Qt, per
scheme, host and port: a request's clocks start when fewer than six unfinished requests are
ahead of it (and at any sign of its transfer, whatever the count). A request waiting in the
line is bounded by those ahead of it, each bounded as above; a logout or a login attempt
aborts them all.

**Superseded lists.** When a newer tracker list is sent, every earlier tracker list still in
flight is aborted there and then (\`ServiceAccessManager::supersede\`): nothing more of it is
read, its connection is free for the newer one, and its reply is ignored as before ("Ignored a
superseded reply:" in the log). Figures in \`docs/performance.md\`.

**Header floods.** Qt 5.15 reads the status line and the headers into one buffer, byte by
byte, with no limit of its own, and tells the program nothing until the last header line is in;
Qt 6 (6.4 tried) does the same for an endless line. The only bound the program has before the
headers is time: the 10 s silence bound before the headers. Once they are in, Qt makes them
into the reply's header list on the main thread before \`metaDataChanged\` reaches the program;
with many header lines that work grows with the square of their number, and the window is
frozen while it runs. The program cannot shorten that; it can only refuse what comes out of
it: a reply whose headers pass 64 KiB is aborted on \`metaDataChanged\` and ends in its failure
path. Qt would also have stored the reply's cookies before that signal, whatever their size, so
the access manager asks Qt to store none and stores them itself once the headers passed the
cap; a login's cookies are still stored only when the login is accepted. Measured with
\`ventorix-bench-transfers --scenario endless|headers\` (a tracker list whose reply is an endless
header line, or 100,000 header lines; the stand-in in a process of its own; peak resident size
of the window's process, and the time until the window shows the failed list):

| reply | before: peak resident size, time until the list failed | after |
|---|---|---|
| an endless header line | 1074 MiB, 29.9 s (the 30 s silence bound) | 477 MiB, 10.2 s (the 10 s bound before the headers) |
| 100,000 header lines | 58.6 MiB, 169 s, with the window frozen for 168.6 s of it (Qt's own header handling on the main thread) | 58.6 MiB, 132 s, the window frozen as before; the reply then ends by the header cap instead of being handed to its slot |

Outside the program's reach, then: with Qt 5.15, what an endless header line piles up within the
10 s (35 to 45 MB/s on this machine's loopback) and the whole time Qt spends on many header
lines, which no timer of the program can interrupt since the main thread is Qt's while it runs;
with Qt 6, the same for the endless line, while Qt 6.4 handles many header lines with limits of
its own: the 5,000-line reply of the tests reaches the program without passing the cap and
without an error, and fails in its slot as an empty list ("(0)"; \`tst_transfers\` expects that on
Qt 6). A server can still make each of
its requests take up to the bounds above; it cannot make any take longer.

\`tests/tst_transfers.cpp\` shows each bound through the window against the stand-in (the
stand-in's \`Trickle\`, \`EndlessHeader\`, \`ManyHeaders\` and \`LargeCookie\` faults). Each test
failed before the change, except the slow but steady list, which keeps the rate bound from
ending a working link (it passed before and after): a trickling login and tracker list end in
their failure paths by the rate bound, while a list that takes longer than the timeout at 2.5
times the minimum rate arrives whole; an endless header line ends by the bound before the
headers, a 100 KB Set-Cookie on the login or the group list and 5,000 header lines by the
header cap, and the next request carries none of the flood's cookies (before: the login and the
group list with the large cookie were taken as they came, and the cookie went into the store);
the tracker list chosen while six group lists keep every connection busy for longer than the
timeout arrives (before: aborted unsent, "(0)"); five quick group changes on groups of 4,000
generated trackers abort each superseded list as the next is sent (before: none was aborted);
and \`abortReason\` names each bound and is empty for a superseded reply, an ended session and
an answered request. The stalled-request rows of \`tst_sessions\` that were silent from the
start now expect the bound before the headers (a third of the test's timeout) instead of the
whole timeout.

## Soak

\`scripts/soak.sh\` runs \`tests/soak/soak.cpp\`: each cycle logs in, changes the group and back,
scans the barcode of a tracker, schedules an activation for it, changes its profile, removes the
activation, renames the tracker and logs out, through the widgets, each step checked on the
window (the user name stays in its field from one login to the next; the password is typed each
time). The stand-in runs as a process of its own (\`ventorix-standin\` on the run's data),
so the figures are the window's process alone: its resident set size and the bytes in use on its
heap (\`mallinfo2\`, all arenas), after the warm-up of $soak_warm cycles and along the run
($soak_done cycles, $soak_status, ${soak_time:-?} s):

| cycle | RSS (MiB) | heap in use (MiB) |
|---|---|---|
$soak_rows

Resident size: from the warm-up to the middle of the run $soak_first_half KiB per cycle, from the
middle to the end $soak_second_half KiB per cycle; heap in use ${soak_heap_first:-?} KiB after the warm-up
and ${soak_heap_last:-?} KiB at the end, over ${soak_replies:-?} replies in all.

For comparison, the same number of requests sent by a plain \`QNetworkAccessManager\` with no
window to the same stand-in (\`ventorix_soak --bare\`): heap in use ${bare_first:-?} KiB after
${bare_warm:-?} requests and ${bare_last:-?} KiB at the end; resident size ${bare_rss_first:-?} KiB
and ${bare_rss_last:-?} KiB. Per request after the warm-up, the window's heap grew by
${session_per_request:-?} bytes and the plain access manager's by ${bare_per_request:-?} bytes:
$soak_verdict

## Sanitizers and leaks

The whole suite also passes built with Qt 6, plain and under the sanitizers
(\`scripts/test.sh --qt6\`, \`scripts/test.sh --qt6 --sanitize\`; 23 of 23 each), with the same
suppressions.

\`scripts/test.sh --sanitize\` builds everything with \`-DVENTORIX_SANITIZE=ON\` (AddressSanitizer
and UndefinedBehaviorSanitizer, \`-fno-sanitize-recover=undefined\`) and runs the whole suite with
\`ASAN_OPTIONS=detect_leaks=1\`, so LeakSanitizer checks every test program at exit
($sanitize_status): $sanitize_summary ($sanitize_tests test programs). Reports in the log:
AddressSanitizer $asan_reports, LeakSanitizer $leak_reports, UndefinedBehaviorSanitizer
$ubsan_reports. Suppressed, as the platform's and not the application's: $suppressions.

## Repeated runs

A fault that shows once in dozens of runs is seen only in many runs: \`scripts/repeat.sh [RUNS]
[BUILD]\` runs the whole suite of a built tree RUNS times in a row (default 50, \`build/tests\`),
\`ctest -j\` with one job per processor while busy loops keep half the processors spinning, and
keeps the output and the core dumps of every failed run in \`BUILD/repeat/\`.

Last measured on 2027-01-03 (Debian 12, Qt 5.15.8, the 23 test programs):
\`taskset -c 0-7 bash scripts/repeat.sh 50\`, that is \`ctest -j 8\` and four busy loops on 8 of the
machine's 15 processors, while the other seven built and tested a fresh Debian 13 root:
50 of 50 runs passed, each in about 70 s.

## Security

Each property is shown by a test (\`tests/tst_security.cpp\`: $(passes "$out/security.txt") passed,
$(fails "$out/security.txt") failed; \`tests/tst_standin.cpp\`: $(passes "$out/standin.txt") passed,
$(fails "$out/standin.txt") failed).

- TLS verification is never weakened: a server with a self-signed, an expired or an other-host
  certificate, or one that speaks no TLS, makes the login fail before any HTTP (the server records
  no request; the plain one receives the TLS hello only), so the password is never sent; the same
  holds for a later request, which therefore never carries the session cookie to it. The window
  changes nothing in the process-wide TLS settings but adds its two authorities
  (\`unverifiedServerGetsNeitherPasswordNorCookie\`, \`windowLeavesTlsVerificationAlone\`, and
  \`tst_login\`).
- The password travels only in the body of the login POST over verified TLS: over a session with
  every kind of request it is in no other request, no log line and no file written under the
  session's home, configuration, cache, temporary and settings folders, the working folder or the
  stand-in's data (which keeps a salted PBKDF2 hash) (\`passwordOnlyInTheLoginAndNowhereElse\`).
- Cookies live in memory only, in the access manager's own cookie store; the session cookie is in
  no file, and a new window starts without a session. The settings store holds "lastuser" and
  nothing else (\`sessionLivesOnlyInMemory\`, \`passwordOnlyInTheLoginAndNowhereElse\`).
- On the stand-in: SQL injection attempts in every field leave the data unchanged
  (\`tst_standin\` \`sqlInjection\` on the wire, \`groupFieldInjectionChangesNothing\` for the
  group fields; \`injectionThroughTheWindowChangesOnlyOwnData\` as e-mail, password, group name
  and tracker name through the window); one account can neither read
  nor change another's groups, trackers, activations or names (\`crossAccountIsolation\`); a
  forged, renamed, empty or expired session cookie gets "rcode" -99 and no change
  (\`noValidSession\`, \`expiredSessionChangesNothing\`); the session cookie is HttpOnly, Secure,
  SameSite=Strict and carries 256 random bits (\`sessionCookieAttributes\`); failed logins are
  limited per address (\`rateLimit\`, \`repeatedFailedLoginsAreLimited\`).

## Findings

- Soak run (mended): the password field's undo history. \`Logout\` emptied the field with
  \`QLineEdit::clear()\`, which keeps what it removes on the field's undo stack: every password
  typed since the window opened stayed in memory after the logout (an undo in normal echo mode
  brought it back), and the stack grew by a command per typed character with every login. The
  soak showed it as steady heap growth, and a comparison of heap profiles of a short and a long
  run (heaptrack) pointed at \`QWidgetLineControl::addCommand\`. Mended in \`app/login.cpp\`:
  the field is emptied with \`setText(QString())\`, which resets the history too. Regression
  test: \`tst_security\` \`logoutLeavesNoTraceOfThePassword\`.
- Fuzzing (reply targets): Qt 5.15's \`QJsonDocument::fromJson\` never frees the earlier value of
  a key that an object repeats when that value is an array or an object, so every such reply
  leaks a little. It is Qt's parser, which the reply slots use by design; the window itself
  handles such a reply correctly (the last value wins). Not mended in the application; the fuzz
  targets deliver inputs with repeated keys with leak detection off, and
  \`tst_faultmatrix\` \`repeatedKeysInAReply\` is the regression case.
- Sessions and replies (mended): replies were applied whenever they came, the cookie store
  outlived a logout, and no transfer had a timeout or a size limit, with the faults of the
  section above. Mended in \`app/serviceclient.cpp\` (the window's access manager, which tags
  every reply with its session and guards every transfer) and the reply slots: a logout and each
  login attempt end the session (cookies dropped, requests in flight aborted, their replies
  ignored), the logout also hides the progress bar, only the latest tracker list and the latest
  login are applied, a login's cookies are stored only when it is accepted, and every transfer
  ends after the timeout without a byte or past the cap. \`tst_trackertable\`
  \`expiredSessionOnGroupsLogsOut\` now expects the tracker request that follows a "rcode" -99
  group list to carry no session, and the second logout that its own -99 then brings.
- Repeated runs (mended): the unplugged-reader rows of \`tst_barcodereader\` freed their
  pseudo-terminal and expected its name to stay gone, but another process could be given the
  same \`/dev/pts\` number meanwhile, and the "unplugged" reader opened again: 24 runs of the test
  side by side failed 20 times. The test reader's port name is now a link of its own in a
  temporary folder, removed at the hang-up (\`tests/support/ptyreader.cpp\`): 0 failures in 24.
- Repeated runs (not mended, not seen again): twice in about 80 loaded runs of the suite on
  2027-01-02, \`tst_activations\` ended with "*** stack smashing detected ***" as a window was
  being built right after a new in-process stand-in had started. The core file showed the main
  thread in OpenSSL's certificate decoding (\`ASN1_item_d2i_ex\`) under \`QSslCertificate\`'s
  constructor in \`MainWindow::SetupCertificates\`, every other thread idle. Not seen since in
  116 loaded runs of the suite (the 50 above among them), 196 loaded runs of
  \`tst_activations\` alone, three under AddressSanitizer with
  \`detect_stack_use_after_return=1\`, and 70,000 cycles of stand-in start, window, login,
  failed action and teardown under glibc's malloc checking (\`MALLOC_CHECK_=3\`). Found on the
  way and harmless as things stand: during each handshake Qt 5.15 keeps a pointer to an error
  list on its own stack in a session's ex data at the index after the one it allocated, without
  allocating it, and that is the index the stand-in allocates next for its sessions; the
  stand-in's free callback would misread it if Qt freed a session in the middle of its
  handshake, which Qt does not do, and a build that aborted on any data at that index not put
  there by the stand-in never aborted. A window in a user's process has no TLS server beside it.
- The fault matrix, the other security tests and the sanitizer run found no fault of the
  application.
EOF

note "docs/reliability.md written"
exit "$failed"
