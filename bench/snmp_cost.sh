#!/bin/bash
# What the SNMP sub-agent costs and how fast it answers: tundrel-host polls a
# site of 16 units on one Modbus TCP line back to back (--interval 0), the
# simulator answering every request 20 ms late and moving every unit's values
# every 2 s, so that the line is always in the middle of a round; the
# sub-agent registers with a private snmpd (SNMPv3 authPriv user, as the
# README sets it up). Then RUNS (default 5) snmpwalks of the whole subtree
# (16 unit rows, 16 x 166 alarm rows) through the master agent: wall time of
# each, and the CPU the sub-agent's thread ("snmp-agent", from /proc) spent
# on it. Then GETS (default 100) snmpgets of one reading through the master
# agent, each timed, beside as many of sysUpTime.0, which snmpd answers
# itself: the difference is what the sub-agent adds, and it stays the same
# whatever the line is doing. Uses build-bench/ (a release build, as
# bench/report.sh makes it), or the build directory given as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
gets=${GETS:-100}
units=16
build=${1:-}
if [ -z "$build" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF "${launcher[@]}" >/dev/null
  build=build-bench
fi
cmake --build "$build" -j"$(nproc)" --target tundrel-host tundrel round_cost >/dev/null
work=$(mktemp -d)
sim="" poll="" master=""
stop() { for p in $poll $sim $master; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap stop EXIT
free_port() { python3 -c 'import socket, sys; s=socket.socket(socket.AF_INET, getattr(socket, sys.argv[1])); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"; }
ticks=$(getconf CLK_TCK)

snmp_port=$(free_port SOCK_DGRAM)
mkdir "$work/state"
cat >"$work/snmpd.conf" <<CONF
agentAddress udp:127.0.0.1:$snmp_port
master agentx
agentXSocket $work/agentx
agentXPerms 0600 0700
createUser bench SHA "bench-auth-phrase" AES "bench-priv-phrase"
view tundrel included .1.3.6.1.2.1.1
view tundrel included .1.3.6.1.4.1.32473
rouser bench authpriv -V tundrel
CONF
SNMP_PERSISTENT_DIR=$work/state snmpd -f -C -c "$work/snmpd.conf" -m '' -Lf "$work/snmpd.log" &
master=$!
snmp=(-m '' -On -Oq -r 2 -t 5 -v3 -l authPriv -u bench -a SHA -A bench-auth-phrase -x AES -X bench-priv-phrase
      "udp:127.0.0.1:$snmp_port")

"$build"/bench/round_cost moves 16 2 "$work/moves.yaml"
port=$(free_port SOCK_STREAM)
"$build"/tundrel-host simulate --tcp "127.0.0.1:$port" --slaves "1-$units" --scenario "$work/moves.yaml" \
  --delay 20:every:1 >/dev/null 2>"$work/sim.log" &
sim=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done
{ echo "lines:"; echo "  - tcp: 127.0.0.1:$port"; echo "    units:"
  for i in $(seq 1 "$units"); do echo "      - {name: u$i, slave: $i, data-id: $i}"; done
} >"$work/site.yaml"
"$build"/tundrel-host poll --config "$work/site.yaml" --interval 0 --snmp --snmp-socket "$work/agentx" \
  >/dev/null 2>"$work/poll.log" &
poll=$!
# The numbers of the rounds the log tells complete.
round_complete=$(cat tools/tundrel-host/hosting/round_complete.ere)
completed_rounds() { sed -nE "s#.*$round_complete.*#\1#p" "$work/poll.log"; }
# Every unit's first round done, so that every row is there.
for _ in $(seq 1 600); do
  [ "$(completed_rounds | grep -cx 1 || true)" -ge "$units" ] && break
  sleep 0.1
done
grep -q 'snmp: sub-agent registered' "$work/poll.log" || { cat "$work/poll.log" >&2; exit 1; }

agent_cpu() {
  for task in /proc/"$poll"/task/*; do
    if [ "$(cat "$task/comm")" = snmp-agent ]; then awk '{ print $14 + $15 }' "$task/stat"; fi
  done
}
median_of() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
max_of() { sort -n | tail -1; }

# walk PROGRAM [OPTIONS]: "wall_ms agent_cpu_ms rows" of each of RUNS walks.
walk() {
  local program=$1 cpu0 cpu1 start end rows
  shift
  for _ in $(seq 1 "$runs"); do
    cpu0=$(agent_cpu); start=$(date +%s%N)
    rows=$("$program" "$@" "${snmp[@]}" .1.3.6.1.4.1.32473 2>/dev/null | grep -c '^\.1\.3\.6\.1\.4\.1\.32473\.')
    end=$(date +%s%N); cpu1=$(agent_cpu)
    echo "$(( (end - start) / 1000000 )) $(( (cpu1 - cpu0) * 1000 / ticks )) $rows"
  done
}
walk snmpwalk >"$work/walks"
walk snmpbulkwalk -Cr25 >"$work/bulkwalks"

# get OID: milliseconds of one snmpget, as its own process (engine discovery
# and the keys included, as a monitoring system's first request pays).
get_ms() {
  local start end
  start=$(date +%s%N)
  snmpget "${snmp[@]}" "$1" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / 1000000" | bc
}
: >"$work/own"; : >"$work/sub"
for _ in $(seq 1 "$gets"); do
  get_ms .1.3.6.1.2.1.1.3.0 >>"$work/own"
  get_ms .1.3.6.1.4.1.32473.1.1.1.7.1 >>"$work/sub"
done
rounds=$(completed_rounds | wc -l)

echo "| the whole subtree, $units units, through snmpd (SNMPv3 authPriv), median of $runs | rows | wall ms per walk | sub-agent thread CPU ms per walk |"
echo "|---|---:|---:|---:|"
for kind in walks bulkwalks; do
  name=snmpwalk; [ $kind = walks ] || name="snmpbulkwalk -Cr25"
  echo "| $name | $(cut -d' ' -f3 "$work/$kind" | median_of) | $(cut -d' ' -f1 "$work/$kind" | median_of) |" \
       "$(cut -d' ' -f2 "$work/$kind" | median_of) |"
done
echo
echo "| snmpget while the line is mid-round, $gets each | median ms | max ms |"
echo "|---|---:|---:|"
echo "| sysUpTime.0 (snmpd itself) | $(median_of <"$work/own") | $(max_of <"$work/own") |"
echo "| a unit's return air temperature (through the sub-agent) | $(median_of <"$work/sub") | $(max_of <"$work/sub") |"
echo "unit-rounds completed meanwhile: $rounds (each about $(sed -nE "s#.*$round_complete.*#\2#p" "$work/poll.log" | head -1) ms)"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -m)"
