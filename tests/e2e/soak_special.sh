#!/usr/bin/env bash
# A short soak of flashkit-cli special: ten rounds of all three files against ten simulated FTP
# scales, one refusing every fourth connection and one dropping its connections mid-file in its
# second session (its slot then stays failed, as a failed slot does until Stop). From round 3 on
# the process must hold no more descriptors, and no round may fail but those the faults hit; every
# file the scales stored is checked against what was sent (bench/soak-special is the long run).
set -euo pipefail
cli=${1:?usage: soak_special.sh flashkit-cli flashkit-ftp-scale soak_special.py}
sim=${2:?usage: soak_special.sh flashkit-cli flashkit-ftp-scale soak_special.py}
driver=${3:?usage: soak_special.sh flashkit-cli flashkit-ftp-scale soak_special.py}
. "$(dirname "$0")/lib.sh"
need_ftp_sim

got=0
out=$(/usr/bin/python3 "$driver" --cli "$cli" --sim "$sim" --rounds 10 --from-round 3 \
  --refuse-every 4 --drop-every 2) || got=$?
echo "$out"
figure() { echo "$out" | awk -v n="$1:" '$1 == n {print $2}'; }
[ "$got" -eq 0 ] || { echo "FAIL: the soak ended with status $got"; exit 1; }
[ "$(figure soak-rounds)" = 10 ] || { echo "FAIL: not ten rounds"; exit 1; }
[ "$(figure soak-failed-unexpected)" = 0 ] || { echo "FAIL: rounds failed unexpectedly"; exit 1; }
[ "$(figure soak-fd-growth)" = 0 ] || { echo "FAIL: open descriptors grew"; exit 1; }
# Both faults came and were told: two refused attempts and the dropped slot.
[ "$(figure soak-failed-expected)" -ge 3 ] || { echo "FAIL: the faults did not come"; exit 1; }
[ "$(figure soak-live-slots)" = 9 ] || { echo "FAIL: the dropped slot is not the only failed one"; exit 1; }
echo "soak_special: all passed"
