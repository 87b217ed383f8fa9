# Helpers of the whole-process benchmark scripts (sourced).

# "seconds KiB" of one run; stdout of the command goes to OUT.
run() {
  local out=$1
  shift
  /usr/bin/time -f '%e %M' -o t.txt "$@" > "$out"
  cat t.txt
}
median() { sort -g | sed -n 2p; }
