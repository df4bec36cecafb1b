#!/bin/sh
# Fails when the SSE2 processor's object code uses anything beyond SSE2: fused multiply-adds,
# the approximate reciprocal square root, SSE3/SSSE3/SSE4 or AVX. Results must not depend on
# the machine, and the processor runs on every x86-64.
# With --wide, the object holds the AVX2 forms chosen at run time: VEX forms are allowed, but
# fused multiply-adds and estimates are not, since they would change the results.
# Usage: check_sse2_object.sh [--wide] OBJECT_FILE...
set -eu
wide=0
if [ "${1:-}" = "--wide" ]; then
	wide=1
	shift
fi
[ "$#" -ge 1 ] || { echo "usage: $0 [--wide] OBJECT_FILE..." >&2; exit 2; }
if [ "$wide" = 1 ]; then
	pattern='^(.*fmadd.*|.*fmsub.*|.*fnmadd.*|.*fnmsub.*|v?rsqrt.*|v?rcp.*)$'
else
	# v-prefixed (VEX/EVEX) forms, FMA, rsqrt/rcp estimates, SSE3 horizontal and dup moves,
	# SSSE3 shuffles and sign ops, SSE4.1 blends, inserts, extracts, dot products and rounding.
	pattern='^(v[a-z0-9]+|.*fmadd.*|.*fmsub.*|.*fnmadd.*|.*fnmsub.*|rsqrt(ps|ss)|rcp(ps|ss)|hadd(ps|pd)|hsub(ps|pd)|addsub(ps|pd)|movs[lh]dup|movddup|lddqu|pshufb|palignr|psign[bwd]|pabs[bwd]|phadd[wd]|phsub[wd]|pmaddubsw|pmulhrsw|blend(ps|pd|vps|vpd)|pblend(w|vb)|insertps|extractps|pextr[bdq]|pinsr[bdq]|dp(ps|pd)|round(ps|pd|ss|sd)|pmulld|pmin[su][bdw]|pmax[su][bdw]|ptest|pcmpeqq|pcmpgtq|packusdw|pmov[sz]x.*|crc32.*|popcnt|lzcnt|tzcnt)$'
fi
status=0
for obj in "$@"; do
	[ -f "$obj" ] || { echo "missing object file: $obj" >&2; exit 2; }
	bad=$(objdump -d --no-show-raw-insn "$obj" | awk -F'\t' 'NF >= 2 { split($2, w, " "); print w[1] }' |
		grep -E "$pattern" | sort -u || true)
	if [ -n "$bad" ]; then
		echo "$obj uses instructions that change results or need more than its CPU check:" >&2
		echo "$bad" >&2
		status=1
	fi
done
exit $status
