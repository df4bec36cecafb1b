#!/usr/bin/env bash
# Makes the demo's sound samples with sox and oggenc (Debian's sox and vorbis-tools). Run once by
# hand; the samples are committed, so neither the build nor the tests need the tools.
#   demo/make_demo_sounds.sh
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/basevlq/pak0/sound/demo"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# -R: sox's repeatable mode, so the noise of the steps is the same on every run.
# A low two-tone hum that loops without a click: whole periods of 110 and 165 Hz in 2 s.
sox -R -n -r 22050 -b 16 -c 1 "$out/ambient.wav" synth 2 sine 110 sine 165 remix - gain -12
# Two short, differently coloured footsteps.
sox -R -n -r 22050 -b 16 -c 1 "$out/step1.wav" synth 0.18 brownnoise fade q 0.005 0.18 0.15 gain -3
sox -R -n -r 22050 -b 16 -c 1 "$out/step2.wav" synth 0.21 pinknoise lowpass 1800 fade q 0.005 0.21 0.17 gain -3
# The menu's click: a short 2 kHz blip, its edges faded so that it does not pop.
sox -R -n -r 22050 -b 16 -c 1 "$out/click.wav" synth 0.05 sine 2000 fade q 0.003 0.05 0.02 gain -3
# The retained menus' pointer-over tick: shorter and an octave lower than the click.
sox -R -n -r 22050 -b 16 -c 1 "$out/mouseover.wav" synth 0.03 sine 1000 fade q 0.003 0.03 0.012 gain -3
# A stereo chime, as Ogg Vorbis; a fixed stream serial keeps the file's bytes the same.
sox -R -n -r 44100 -b 16 -c 2 "$tmp/chime.wav" synth 1.2 pluck E5 pluck B5 fade q 0 1.2 0.9 gain -6
oggenc -Q -q 3 --serial 296 -o "$out/chime.ogg" "$tmp/chime.wav"
