# Helpers of the whole-process benchmark scripts (sourced).

# "seconds KiB" of one run; stdout of the command goes to OUT.
run() {
  local out=$1
  shift
  /usr/bin/time -f '%e %M' -o t.txt "$@" > "$out"
  cat t.txt
}
median() { sort -g | sed -n 2p; }
# Keeps one run's "seconds KiB" (R) under SIDE in the caller's arrays wall and rss.
keep() { wall[$1]+="${2% *}"$'\n'; rss[$1]+="${2#* }"$'\n'; }
