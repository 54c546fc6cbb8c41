#!/usr/bin/env bash
# Desktop start-up and memory, side by side with WebKit's own MiniBrowser under
# one private Xvfb: exec → banner, exec → first page content on screen (the
# same built entry document, MiniBrowser reading it from a local file), and the
# process-tree PSS (main, web, network processes) 5 s after the page rendered,
# against MiniBrowser showing about:blank. Our app is measured with and without
# WEBKIT_DISABLE_COMPOSITING_MODE=1. Medians of several runs; prints, never asserts.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BUILD_DIR:-build}/bin
web=${MOONBRICK_WEB_DIR:-frontend/.output/public}
runs=${RUNS:-7}
mem_runs=${MEM_RUNS:-3}
minibrowser=${MINIBROWSER:-/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser}
for f in "$bin/moonbrick_desktop" "$bin/moonbrick_bench_first_paint" "$minibrowser" "$web/index.html"; do
  [[ -e $f ]] || { echo "desktop: $f is missing; run \`make build\` first" >&2; exit 1; }
done
page="file://$(realpath "$web/index.html")"

if [[ -z ${MOONBRICK_BENCH_IN_XVFB:-} ]]; then
  MOONBRICK_BENCH_IN_XVFB=1 exec scripts/with-xvfb.sh "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME [helper options] -- PROGRAM ARGS: one line of figures per run into $work/NAME.
measure() {
  local name=$1; shift
  local data
  data=$(mktemp -d "$work/data.XXXXXX")  # fresh storage for every run
  XDG_DATA_HOME=$data "$bin/moonbrick_bench_first_paint" "$@" >>"$work/$name" || true
}

# median NAME FIELD: median of FIELD=value over the runs of NAME (failed runs, -1, left out).
median() {
  grep -o "$2=[0-9.-]*" "$work/$1" | cut -d= -f2 | awk '$1 >= 0' | sort -n |
    awk '{v[NR]=$1} END {if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "n/a" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }

for ((i = 0; i < runs; i++)); do
  measure app -- "$bin/moonbrick_desktop"
  WEBKIT_DISABLE_COMPOSITING_MODE=1 measure app_nocomp -- "$bin/moonbrick_desktop"
  measure mini -- "$minibrowser" "$page"
done
for ((i = 0; i < mem_runs; i++)); do
  measure app_mem --hold 5 -- "$bin/moonbrick_desktop"
  WEBKIT_DISABLE_COMPOSITING_MODE=1 measure app_nocomp_mem --hold 5 -- "$bin/moonbrick_desktop"
  measure mini_mem --no-paint --hold 5 -- "$minibrowser" about:blank
done

a_banner=$(median app banner_ms); a_paint=$(median app paint_ms)
n_banner=$(median app_nocomp banner_ms); n_paint=$(median app_nocomp paint_ms)
m_window=$(median mini window_ms); m_paint=$(median mini paint_ms)
a_pss=$(median app_mem pss_kib); n_pss=$(median app_nocomp_mem pss_kib); m_pss=$(median mini_mem pss_kib)

echo "-- start-up, median of $runs runs (ms after exec)"
printf '%-52s %8s %8s\n' "" banner page
printf '%-52s %8s %8s\n' "moonbrick_desktop" "$a_banner" "$a_paint"
printf '%-52s %8s %8s\n' "moonbrick_desktop + WEBKIT_DISABLE_COMPOSITING_MODE=1" "$n_banner" "$n_paint"
printf '%-52s %8s %8s\n' "MiniBrowser, same page from a file (window)" "$m_window" "$m_paint"
echo "page rendered vs MiniBrowser: $(ratio "$a_paint" "$m_paint")x (with the variable: $(ratio "$n_paint" "$m_paint")x)"
echo "-- memory, process-tree PSS 5 s after render, median of $mem_runs runs (KiB)"
printf '%-52s %8s\n' "moonbrick_desktop" "$a_pss"
printf '%-52s %8s\n' "moonbrick_desktop + WEBKIT_DISABLE_COMPOSITING_MODE=1" "$n_pss"
printf '%-52s %8s\n' "MiniBrowser, about:blank" "$m_pss"
echo "PSS vs MiniBrowser: $(ratio "$a_pss" "$m_pss")x (with the variable: $(ratio "$n_pss" "$m_pss")x)"
