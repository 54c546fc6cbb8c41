#!/usr/bin/env bash
# Backend throughput with wrk on loopback against a fresh moonbrick_server and a
# temporary SQLite database:
#   - authenticated GET and POST /api/vault/keys (sealed keys encrypted at rest)
#     against the same server's GET /api/health (req/s and p99; goal: keys >= 0.5
#     x health), and with BASELINE_SERVER=<an older moonbrick_server> against that
#     server's figures (goal: within 10%), and the share of the at-rest work in
#     each vault call measured in process,
#   - sign-ins per second against the Argon2id bound (cores / median hash time).
# Medians of RUNS runs of DURATION each. Prints figures, asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BUILD_DIR:-build}/bin
runs=${RUNS:-5}
duration=${DURATION:-3s}
for b in moonbrick_server moonbrick_hash_timer moonbrick_vault_at_rest_bench; do
  if [[ ! -x $bin/$b ]]; then
    echo "backend: $bin/$b is missing; run \`make build\` first" >&2
    exit 1
  fi
done
command -v wrk >/dev/null || { echo "backend: wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  for pid in "${server_pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server binary on a fresh database in $1 and signs a bench account in:
# sets origin, port and token.
start_server() {
  local binary=$1 dir=$2
  mkdir -p "$dir"
  "$binary" --listen 127.0.0.1:0 --database "sqlite:$dir/bench.db" >"$dir/ready" 2>/dev/null &
  server_pids+=($!)
  for _ in $(seq 100); do
    grep -q listening "$dir/ready" 2>/dev/null && break
    sleep 0.1
  done
  origin=$(sed -n 's/^moonbrick_server listening on //p' "$dir/ready")
  [[ -n $origin ]] || { echo "backend: the server $binary did not start" >&2; exit 1; }
  port=${origin##*:}
  post /api/auth/register '{"name":"Bench","email":"bench@example.com","password":"bench-password-1"}' >/dev/null
  token=$(post /api/auth/login "$credentials" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [[ -n $token ]] || { echo "backend: could not sign in" >&2; exit 1; }
  post /api/vault/keys "$vault_body" >/dev/null
}

# A POST with bash's own TCP support (no HTTP client needed); prints the body.
post() {
  local path=$1 body=$2
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$path" "${#body}" "$body" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}

credentials='{"email":"bench@example.com","password":"bench-password-1"}'
# Three sealed keys of realistic size (a 39-character API key sealed: 12 + 39 + 16 bytes).
sealed=$(head -c 67 /dev/urandom | base64 -w0)
vault_body="{\"youtube_key\":\"$sealed\",\"gemini_key\":\"$sealed\",\"deepseek_key\":\"$sealed\"}"
server_pids=()
start_server "$bin/moonbrick_server" "$work/current"

write_keys_scripts() {
  cat >"$work/keys.lua" <<LUA
wrk.headers["Authorization"] = "Bearer $token"
LUA
  # Every save carries new sealed text, as a user's save does: SQLite skips
  # writing a row whose bytes did not change, which would time no write at all.
  cat >"$work/keys-post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Content-Type"] = "application/json"
local n = 0
request = function()
  n = n + 1
  local sealed = string.format("%08d", n) .. string.sub("$sealed", 9)
  wrk.body = '{"youtube_key":"' .. sealed .. '","gemini_key":"' .. sealed .. '","deepseek_key":"' .. sealed .. '"}'
  return wrk.format()
end
LUA
}
write_keys_scripts
# Sign-ins are limited per client; the server trusts X-Forwarded-For from a
# loopback peer (a local reverse proxy), so each request plays another client.
cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$credentials'
local n = 0
request = function()
  n = n + 1
  wrk.headers["X-Forwarded-For"] = string.format("10.%d.%d.%d", math.random(0, 255), math.floor(n / 256) % 256, n % 256)
  return wrk.format()
end
LUA

# One wrk run: prints "req/s p99_ms" (p99 converted to milliseconds).
measure() {
  local out
  out=$(wrk "$@" --latency "$origin${path_arg}" 2>&1)
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  local non2xx
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  [[ -n $non2xx ]] && echo "backend: $non2xx non-2xx answers during ${path_arg}" >&2
  echo "$rps $p99"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

cores=$(nproc)
echo "-- loopback, $cores cores shared by wrk and the server"
# The two endpoints alternate run by run, so a change in the machine's load
# (it is shared) hits both sides of each ratio alike.
m() { printf '%s\n' "$@" | median; }
# Health, vault GET and vault POST of the running server; prints them and sets
# get_rps and post_rps (medians).
vault_figures() {
  local label=$1
  local health_list=() health_p99=() keys_list=() keys_p99=() ratio_list=() post_list=() post_p99=()
  for _ in $(seq "$runs"); do
    read -r h hp < <(path_arg=/api/health measure -t 2 -c 8 -d "$duration")
    read -r k kp < <(path_arg=/api/vault/keys measure -t 2 -c 8 -d "$duration" -s "$work/keys.lua")
    read -r w wp < <(path_arg=/api/vault/keys measure -t 2 -c 8 -d "$duration" -s "$work/keys-post.lua")
    health_list+=("$h"); health_p99+=("$hp"); keys_list+=("$k"); keys_p99+=("$kp"); post_list+=("$w"); post_p99+=("$wp")
    ratio_list+=("$(awk -v k="$k" -v h="$h" 'BEGIN {printf "%.4f", k / h}')")
  done
  printf '%-34s %10.0f req/s   p99 %8.2f ms   (median of %d x %s)\n' "GET /api/health$label" "$(m "${health_list[@]}")" "$(m "${health_p99[@]}")" "$runs" "$duration"
  printf '%-34s %10.0f req/s   p99 %8.2f ms   (median of %d x %s)\n' "GET /api/vault/keys$label" "$(m "${keys_list[@]}")" "$(m "${keys_p99[@]}")" "$runs" "$duration"
  printf '%-34s %10.0f req/s   p99 %8.2f ms   (median of %d x %s)\n' "POST /api/vault/keys$label" "$(m "${post_list[@]}")" "$(m "${post_p99[@]}")" "$runs" "$duration"
  printf 'vault keys / health%-15s %.2f x  (median of paired runs; goal >= 0.5)\n' "$label" "$(m "${ratio_list[@]}")"
  get_rps=$(m "${keys_list[@]}")
  post_rps=$(m "${post_list[@]}")
}
vault_figures ""
# Against a server without at-rest encryption (BASELINE_SERVER=path to a
# moonbrick_server built before it), both run on this machine one after the other.
if [[ -n ${BASELINE_SERVER:-} ]]; then
  current_get=$get_rps current_post=$post_rps
  current_origin=$origin current_port=$port current_token=$token
  start_server "$BASELINE_SERVER" "$work/baseline"
  write_keys_scripts
  vault_figures " (baseline)"
  printf 'at rest / baseline: GET %.2f x, POST %.2f x  (goal >= 0.90)\n' \
    "$(awk -v a="$current_get" -v b="$get_rps" 'BEGIN {print a / b}')" \
    "$(awk -v a="$current_post" -v b="$post_rps" 'BEGIN {print a / b}')"
  origin=$current_origin port=$current_port token=$current_token
  write_keys_scripts
fi

echo "-- at-rest encryption of the vault, in process (no HTTP, one thread)"
"$bin/moonbrick_vault_at_rest_bench" "${VAULT_ITERATIONS:-5000}"

echo "-- sign-in (Argon2id m=19456 KiB, t=2, p=1)"
# Each sign-in run is paired with a hash timing taken just before it. Two
# clients per core keep every core hashing while another request waits on its
# commit (synchronous=FULL syncs the log at every sign-in).
hash_list=() bound_list=() signin_list=() signin_p99=() share_list=()
for _ in $(seq "$runs"); do
  hash_ms=$("$bin/moonbrick_hash_timer" 7)
  bound=$(awk -v c="$cores" -v ms="$hash_ms" 'BEGIN {printf "%.2f", c * 1000 / ms}')
  read -r s sp < <(path_arg=/api/auth/login measure -t 2 -c "$((cores * 2))" -d "$duration" -s "$work/login.lua")
  hash_list+=("$hash_ms"); bound_list+=("$bound"); signin_list+=("$s"); signin_p99+=("$sp")
  share_list+=("$(awk -v s="$s" -v b="$bound" 'BEGIN {printf "%.4f", s / b}')")
done
printf '%-28s %10.2f ms\n' "median single hash" "$(m "${hash_list[@]}")"
printf '%-28s %10.1f sign-ins/s (cores / hash time)\n' "Argon2id bound" "$(m "${bound_list[@]}")"
printf '%-28s %10.1f req/s   p99 %8.2f ms   (median of %d x %s)\n' "POST /api/auth/login" "$(m "${signin_list[@]}")" "$(m "${signin_p99[@]}")" "$runs" "$duration"
printf 'sign-ins / bound              %.2f x  (median of paired runs; goal >= 0.8)\n' "$(m "${share_list[@]}")"
