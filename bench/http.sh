#!/usr/bin/env bash
# moonbrick_server's HTTP layer under many clients, on loopback against a fresh
# server with its default limits and a temporary SQLite database:
#   - health-probe latency with 1,000 slow clients connected vs an idle server
#     (goal: <= 2x),
#   - server RSS with 1,000 idle connections (goal: < 50 MB above idle).
# Throughput of /api/health and the vault GET is printed by bench/backend.sh.
# Prints figures, asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BUILD_DIR:-build}/bin
if [[ ! -x $bin/moonbrick_server ]]; then
  echo "http: $bin/moonbrick_server is missing; run \`make build\` first" >&2
  exit 1
fi
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# This shell holds a few thousand sockets too.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

"$bin/moonbrick_server" --listen 127.0.0.1:0 --database "sqlite:$work/bench.db" \
  >"$work/ready" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do
  grep -q listening "$work/ready" 2>/dev/null && break
  sleep 0.1
done
origin=$(sed -n 's/^moonbrick_server listening on //p' "$work/ready")
[[ -n $origin ]] || { echo "http: the server did not start" >&2; exit 1; }
timeout 120 node bench/http-clients.mjs "${origin##*:}" "$server_pid" "${SLOW:-1000}" "${IDLE:-1000}" "${PROBES:-400}"
echo "-- throughput: GET /api/health and the vault GET are in the backend figures; the"
echo "   thread-per-connection layer this one replaced gave about 71,000 and 58,000 req/s"
echo "   on an unloaded machine of this kind"
