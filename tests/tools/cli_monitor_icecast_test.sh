#!/usr/bin/env bash
# orvane3-cli monitor against a private Icecast server fed in real time by ffmpeg: two streams
# recognised at once, in order, with their durations and the station's title; a stream that
# does not exist yet when the monitor starts, whose pusher later stops and starts again with
# another clip (the monitor reconnects; its outages are rows of the play log); a web page in
# place of a stream, refused beside them; SIGTERM logs the clip still playing and exits 0.
# About a minute: the pushers play in real time.
# The clips are plucked melodies synthesised with sox from fixed seeds.
set -u
cli=$1
work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in sox icecast2 ffmpeg curl; do
    command -v "$tool" >/dev/null || { echo "$tool is needed for this test"; exit 1; }
done

melody() {  # NAME SEED: 40 plucked two-note chords of 0.25 ... 0.54 s
    local name=$1 parts=() i f d
    RANDOM=$2
    for i in $(seq 1 40); do
        f=$((110 + RANDOM % 900))
        d=0.$((25 + RANDOM % 30))
        sox -n -r 11025 -c 1 -b 16 "$work/n$i.wav" synth "$d" pluck "$f" pluck $((f * 5 / 4)) remix - fade 0 "$d" 0.05 2>/dev/null
        parts+=("$work/n$i.wav")
    done
    sox "${parts[@]}" "$work/$name.wav"
    rm -f "${parts[@]}"
}
melody alpha 1
melody bravo 2
melody charlie 3
mkdir "$work/lib"
"$cli" fingerprint --out "$work/lib" "$work/alpha.wav" "$work/bravo.wav" "$work/charlie.wav" >/dev/null 2>&1 ||
    { echo "fingerprinting failed"; exit 1; }
# What the stations play: 44.1 kHz stereo, as radio does.
sox "$work/alpha.wav" "$work/bravo.wav" -r 44100 -c 2 "$work/one.wav" 2>/dev/null
sox "$work/charlie.wav" "$work/alpha.wav" -r 44100 -c 2 "$work/two.wav" 2>/dev/null
sox "$work/alpha.wav" -r 44100 -c 2 "$work/late1.wav" 2>/dev/null
sox "$work/charlie.wav" -r 44100 -c 2 "$work/late2.wav" 2>/dev/null

# A free port: one nobody answers on.
port=0
for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ "$port" -ne 0 ] || { echo "no free port"; exit 1; }
mkdir -p "$work/ice"
chmod 755 "$work"  # the server runs as nobody when started by root
chmod 777 "$work/ice"
cat >"$work/icecast.xml" <<XML
<icecast>
  <limits><clients>20</clients><sources>8</sources><burst-size>16384</burst-size></limits>
  <authentication><source-password>pushit</source-password>
    <admin-user>admin</admin-user><admin-password>pushit</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>$work/ice</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>$( [ "$(id -u)" -eq 0 ] && echo '<changeowner><user>nobody</user><group>nogroup</group></changeowner>')</security>
</icecast>
XML
chmod 644 "$work/icecast.xml"
icecast2 -c "$work/icecast.xml" >"$work/ice/out" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done
curl -s -o /dev/null "http://127.0.0.1:$port/" || { echo "icecast did not start: $(cat "$work/ice/out")"; exit 1; }

push() {  # FILE MOUNT: plays FILE once, in real time, as 128 kbit/s MP3
    ffmpeg -nostdin -hide_banner -loglevel error -re -i "$1" -c:a libmp3lame -b:a 128k \
        -content_type audio/mpeg -f mp3 "icecast://source:pushit@127.0.0.1:$port/$2" 2>>"$work/push.log" &
    pids+=($!)
}
mounted() {  # MOUNT: waits until the server carries it
    for _ in $(seq 1 50); do
        curl -s -o /dev/null -f "http://127.0.0.1:$port/$1" --max-time 0.3 && return 0
        [ $? -eq 28 ] && return 0  # the stream kept sending until the time limit
        sleep 0.1
    done
    return 1
}
title() {  # MOUNT TEXT: what the station says it plays
    curl -s -o /dev/null -u admin:pushit \
        "http://127.0.0.1:$port/admin/metadata?mount=/$1&mode=updinfo&song=$2"
}

push "$work/one.wav" one.mp3
push "$work/two.wav" two.mp3
ffmpeg -nostdin -hide_banner -loglevel error -stream_loop -1 -re -i "$work/late1.wav" -c:a libmp3lame \
    -b:a 128k -content_type audio/mpeg -f mp3 "icecast://source:pushit@127.0.0.1:$port/four.mp3" 2>>"$work/push.log" &
pids+=($!)
mounted one.mp3 || fail "mount one.mp3 did not appear"
mounted two.mp3 || fail "mount two.mp3 did not appear"
title one.mp3 "Alpha+and+Bravo"

"$cli" monitor --library "$work/lib" --threads 2 --format jsonl \
    "http://127.0.0.1:$port/one.mp3" "two=http://127.0.0.1:$port/two.mp3" \
    "late=http://127.0.0.1:$port/late.mp3" "four=http://127.0.0.1:$port/four.mp3" \
    "page=http://127.0.0.1:$port/status.xsl" >"$work/out" 2>"$work/err" &
monitor=$!
pids+=($monitor)

sleep 3
push "$work/late1.wav" late.mp3       # the stream appears after the monitor started
wait "${pids[-1]}"                    # (one clip long)
sleep 2
push "$work/late2.wav" late.mp3       # ... stops, and comes back with another clip
mounted late.mp3 || fail "the late stream did not come back: $(cat "$work/push.log")"
# Done when the clip after the reconnection is logged (it ends with its pusher).
for _ in $(seq 1 450); do
    grep -q '"stream":"late","title":"charlie"' "$work/out" && break
    sleep 0.1
done

kill -TERM "$monitor"
status=0
wait "$monitor" || status=$?
[ "$status" -eq 0 ] || fail "monitor ended with status $status after SIGTERM"

lines() { grep "\"stream\":\"$1\"" "$work/out" | sed -E 's/.*"title":"([^"]*)".*"duration":"([^"]*)".*/\1 \2/'; }
[ "$(lines one | cut -d' ' -f1 | tr '\n' ' ')" = "alpha bravo " ] || fail "stream one: $(lines one)"
[ "$(lines two | cut -d' ' -f1 | tr '\n' ' ')" = "charlie alpha " ] || fail "stream two: $(lines two)"
[ "$(lines late | cut -d' ' -f1 | tr '\n' ' ')" = "alpha charlie " ] || fail "stream late: $(lines late)"
while read -r name duration; do
    [[ "$duration" =~ ^0:1[0-6]$ ]] || fail "$name heard for $duration"
done < <(lines one; lines two)
# four plays alpha over and over: the clip playing at SIGTERM is logged too.
[ "$(lines four | wc -l)" -ge 1 ] || fail "the clip playing at the end was not logged: $(cat "$work/out")"
grep '"stream":"one"' "$work/out" | grep -q '"stream_title":"Alpha and Bravo"' ||
    fail "the station's title is missing: $(grep '"stream":"one"' "$work/out")"
grep -Eq '"started_at":"20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z"' "$work/out" ||
    fail "no UTC start time: $(head -n 1 "$work/out")"
grep -q '^late: connected$' "$work/err" || fail "late never connected: $(cat "$work/err")"
grep -q '^warning: late: cannot open the stream: Server returned 404 Not Found; reopening in 1 s$' "$work/err" ||
    fail "no retry of the missing stream: $(cat "$work/err")"
[ "$(grep -c '^late: connected$' "$work/err")" -ge 2 ] || fail "late did not reconnect: $(cat "$work/err")"
# A web page instead of audio is refused with a reason and retried, beside the good streams.
grep -Eq '^warning: page: [^;]+; reopening in 1 s$' "$work/err" || fail "the page was not refused: $(cat "$work/err")"
grep -q '"stream":"page"' "$work/out" && fail "clips heard on a web page"

# The play log: the plays with the station's title, the outages of the late stream.
db="$work/data/orvane3/plays.sqlite"
if command -v sqlite3 >/dev/null && [ -f "$db" ]; then
    q() { sqlite3 -separator '|' "$db" "$1"; }
    [ "$(q "SELECT title || '|' || ifnull(stream_title, '') FROM plays WHERE stream = 'one' ORDER BY id")" = "alpha|Alpha and Bravo
bravo|Alpha and Bravo" ] || fail "plays of one: $(q 'SELECT * FROM plays')"
    [ "$(q "SELECT count(*) FROM plays WHERE ended_at IS NULL")" = 0 ] || fail "open plays: $(q 'SELECT * FROM plays')"
    q "SELECT reason FROM outages WHERE stream = 'late' AND ended_at IS NOT NULL" >"$work/outages"
    grep -qx 'cannot open the stream: Server returned 404 Not Found' "$work/outages" ||
        fail "no outage before the late stream existed: $(q 'SELECT * FROM outages')"
    grep -qx 'cannot read the stream: Input/output error' "$work/outages" ||
        fail "no outage when the late stream's pusher stopped: $(q 'SELECT * FROM outages')"
else
    fail "no play log at $db (or no sqlite3)"
fi

[ $failures -eq 0 ] || { echo "pushers:"; cat "$work/push.log"; }
[ $failures -eq 0 ] && echo "monitor with a private Icecast server: all checks passed"
exit $((failures > 0))
