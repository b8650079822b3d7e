#!/bin/sh
# The installed tree: it polls without --plugin, also once moved elsewhere;
# without its plug-in it says where it looked; systemd accepts its unit; the
# unit's command line runs as an unprivileged user, the MQTT password handed
# over as systemd does (as root, with mosquitto at hand).
# Usage: install_test.sh BUILD_DIR [EMULATOR]
set -eu
build=$1
emulator=${2:-}
# A completed round's line, group 1 its number.
round_complete=$(dirname "$0")/../tools/tundrel-host/hosting/round_complete.ere
scratch=$(mktemp -d /tmp/tundrel-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/tundrel-host lib/tundrel/tundrel.so lib/tundrel/libtundrel_hostrt.so \
         lib/systemd/system/tundrel-host@.service share/doc/tundrel/README.md \
         share/doc/tundrel/examples/site.yaml share/snmp/mibs/TUNDREL-MIB.txt; do
  [ -f "$scratch/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# net-snmp's tools load the MIB as the README tells, without the IETF
# modules: with the stand-ins of what it imports, kept apart from the MIB.
[ "$(ls "$scratch/prefix/share/snmp/mibs")" = TUNDREL-MIB.txt ] ||
  { echo "more than TUNDREL-MIB in share/snmp/mibs"; exit 1; }
if command -v snmptranslate >/dev/null; then
  # Its state (certificate indexes) kept in the scratch folder.
  oid=$(SNMP_PERSISTENT_DIR=$scratch/snmp-state snmptranslate \
    -M "$scratch/prefix/share/snmp/mibs:$scratch/prefix/share/tundrel/mibs" -m TUNDREL-MIB \
    -On TUNDREL-MIB::tundrelUnitName 2>"$scratch/snmptranslate.err") || true
  [ "$oid" = .1.3.6.1.4.1.32473.1.1.1.2 ] ||
    { echo "net-snmp does not load TUNDREL-MIB: $oid"; cat "$scratch/snmptranslate.err"; exit 1; }
else
  echo "no snmptranslate here: the MIB is not loaded"
fi

if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$scratch/prefix/lib/systemd/system/tundrel-host@.service"
else
  echo "no systemd-analyze here: the unit is not verified"
fi

mv "$scratch/prefix" "$scratch/moved"
$emulator "$scratch/moved/bin/tundrel-host" poll --rounds 2 --interval 0 >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; exit 1; }
sed -nE "s#.*$(cat "$round_complete").*#\1#p" "$scratch/out" | grep -qx 2 || { cat "$scratch/out"; exit 1; }

# The unit's command line as systemd runs it: a user of its own, a site file
# it may read, the password as a credential only it may read, state and log
# directories made for it.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v mosquitto >/dev/null; then
  chmod 755 "$scratch"
  service=$scratch/service
  mkdir -p "$service/etc" "$service/state/tundrel/unit1" "$service/logs/tundrel/unit1" "$service/credentials"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous false\npassword_file %s/broker.passwords\n' "$port" "$service" \
    >"$service/broker.conf"
  : >"$service/broker.passwords"
  mosquitto_passwd -b "$service/broker.passwords" unit-watch 's3cret word'
  chmod 644 "$service/broker.passwords"
  mosquitto -c "$service/broker.conf" >"$service/broker.out" 2>&1 &
  broker=$!
  printf 'interval: 1\nmqtt:\n  url: mqtt://127.0.0.1:%s\n  user: unit-watch\n' "$port" >"$service/etc/unit1.yaml"
  chmod 644 "$service/etc/unit1.yaml"
  printf 's3cret word\n' >"$service/credentials/mqtt-password"
  chown -R nobody "$service/state" "$service/logs" "$service/credentials"
  chmod 400 "$service/credentials/mqtt-password"
  chmod 500 "$service/credentials"
  command=$(sed -n 's/^ExecStart=//p' "$scratch/moved/lib/systemd/system/tundrel-host@.service" |
    sed "s|^[^ ]*/bin/tundrel-host|$scratch/moved/bin/tundrel-host|; s|/etc/tundrel|$service/etc|g; \
         s|%S|$service/state|g; s|%L|$service/logs|g; s|%i|unit1|g")
  # shellcheck disable=SC2086
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
    env CREDENTIALS_DIRECTORY="$service/credentials" $emulator $command >"$scratch/out" 2>&1 &
  poll=$!
  # Until it has connected and kept a round, or a minute.
  for _ in $(seq 600); do
    grep -q "mqtt: connected to" "$scratch/out" && ls "$service/state/tundrel/unit1" | grep -q '\.img$' && break
    grep -q "mqtt: the broker refused" "$scratch/out" && break
    kill -0 $poll 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM $poll 2>/dev/null || true
  wait $poll || true
  kill $broker; wait $broker || true
  for expected in "MQTT password from $service/credentials/mqtt-password" "mqtt: connected to 127.0.0.1:$port"; do
    grep -qF "$expected" "$scratch/out" || { echo "expected: $expected"; cat "$scratch/out"; exit 1; }
  done
  ls "$service/state/tundrel/unit1" | grep -q '\.img$' || { echo "no history kept"; cat "$scratch/out"; exit 1; }
  grep -q "^rvSize is " "$service/logs/tundrel/unit1/plugin.log" || { echo "no plug-in log"; cat "$scratch/out"; exit 1; }
  if grep -q "^rvSize is " "$scratch/out"; then echo "plug-in lines not routed"; cat "$scratch/out"; exit 1; fi
  echo "the unit's command line ran as nobody with the password as a credential"
else
  echo "not root, or no setpriv or mosquitto: the unit's command line is not run as a service user"
fi

rm "$scratch/moved/lib/tundrel/tundrel.so"
if $emulator "$scratch/moved/bin/tundrel-host" poll --rounds 1 >"$scratch/out" 2>&1; then
  echo "polled without a plug-in"; exit 1
fi
expected="tundrel-host: error: no plug-in at $scratch/moved/bin/tundrel.so nor at $scratch/moved/bin/../lib/tundrel/tundrel.so; give --plugin PATH"
grep -qxF "$expected" "$scratch/out" || { echo "expected: $expected"; cat "$scratch/out"; exit 1; }
echo "installed tree: polled without --plugin from $scratch/moved; unit verified"
