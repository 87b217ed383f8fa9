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

# "CPU-seconds KiB" of one run (user + system time, peak resident set);
# stdout of the command goes to OUT. The scripts that compare CPU time pin
# both sides to one core (BENCH_CPU, default 5) through taskset.
cpu_run() {
  local out=$1
  shift
  /usr/bin/time -f '%U %S %M' -o t.txt taskset -c "${BENCH_CPU:-5}" "$@" > "$out"
  awk '{printf "%.3f %d\n", $1 + $2, $3}' t.txt
}
# "CPU-ratio memory-ratio" of the medians kept under sides A and B.
ratios() {
  local ca cb ma mb
  ca=$(printf '%s' "${wall[$1]}" | median); cb=$(printf '%s' "${wall[$2]}" | median)
  ma=$(printf '%s' "${rss[$1]}" | median); mb=$(printf '%s' "${rss[$2]}" | median)
  awk -v ca="$ca" -v cb="$cb" -v ma="$ma" -v mb="$mb" \
    'BEGIN {printf "%.2f s %.1f MiB against %.2f s %.1f MiB: CPU %.2fx, memory %.2fx\n", ca, ma / 1024, cb, mb / 1024, ca / cb, ma / mb}'
}

# A CRL signed by CERT/KEY that revokes the entries of ./index.txt (written by
# the caller in openssl ca's index format), numbered NUMBER, written to OUT;
# further arguments go to openssl ca (its update times).
index_crl() {
  local number=$1 cert=$2 key=$3 out=$4
  shift 4
  cat > ca.cnf <<CNF
[ca]
default_ca=d
[d]
database=$PWD/index.txt
crlnumber=$PWD/crlnumber
default_md=sha256
CNF
  echo "$number" > crlnumber
  openssl ca -batch -config ca.cnf -gencrl -cert "$cert" -keyfile "$key" "$@" -out "$out" 2>/dev/null
}
