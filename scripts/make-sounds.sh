#!/bin/sh
# Makes the two built-in sounds in public/music from a speech synthesiser and
# a few synthesised tones. The results are committed, so a build never needs
# these tools; run this only to change the sounds.
#
#   brrap.mp3  the default nag: a gated square/sawtooth buzz ("brrr") that
#              ends in a sharper, higher burst ("ap"), with a growled voice
#              under it; about one second.
#   uoooo.mp3  a long shouted "uoooo": a slowed, pitch-bent voice with chorus
#              and a little room, fading out; about three seconds.
set -eu

scripts=$(cd "$(dirname "$0")" && pwd)
. "$scripts/require-tools.sh"
require_tools make-sounds.sh espeak-ng=espeak-ng sox=sox lame=lame
cd "$scripts/.."
out=public/music

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# -R: the same dither noise on every run, so unchanged inputs give the same
# files and a rerun shows no diff.
sx() { sox -R "$@"; }

# espeak-ng pads its speech with silence; only the voiced part is wanted.
speak() { # voice pitch speed text output
  espeak-ng -v "$1" -p "$2" -s "$3" -a 200 -w "$work/raw.wav" "$4"
  sx "$work/raw.wav" -r 44100 "$5" gain -6 \
    silence 1 0.01 1% reverse silence 1 0.01 1% reverse
}

# MPEG-1 layer III at 44.1 kHz, which libsndfile's MP3 decoder reads.
encode() { # input output
  lame --quiet -m j -b 128 --resample 44.1 --noreplaygain -t "$1" "$2"
}

# brrap: the "brrr" is a 24 Hz on/off gate over a low buzz; the "ap" is the
# same buzz an octave and a half higher, ungated, cut off quickly.
sx -r 44100 -c 1 -n "$work/brr.wav" synth 0.7 square 70 sawtooth 140 \
  tremolo 24 95 overdrive 12 gain -n -3 fade t 0.01 0.7 0.02
sx -r 44100 -c 1 -n "$work/ap.wav" synth 0.35 square 110 sawtooth 220 \
  overdrive 18 gain -n -1 fade t 0.005 0.35 0.12
sx "$work/brr.wav" "$work/ap.wav" "$work/buzz.wav"
speak en-us+m3 15 130 "brrrrap!" "$work/voice.wav"
sx "$work/voice.wav" "$work/growl.wav" gain -n -6 pitch -300 overdrive 8 tempo 1.4 gain -n -6
# Headroom below full scale so that the encoder's overshoot does not clip.
sx -m -v 0.6 "$work/buzz.wav" -v 0.45 "$work/growl.wav" "$work/brrap.wav" gain -6 \
  lowpass 5000 gain -n -1.5
encode "$work/brrap.wav" "$out/brrap.mp3"

# uoooo: one long vowel, slowed to about three seconds, rising then falling
# like a shout, widened to stereo by the chorus.
speak en-us+m3 70 80 "[[u'u:u:u:u:u:u:]]" "$work/u.wav"
sx "$work/u.wav" -c 2 "$work/uoooo.wav" tempo -s 0.5 \
  bend 0.3,300,0.5 0.6,-500,1.2 overdrive 6 gain -6 \
  chorus 0.6 0.9 55 0.4 0.25 2 -t 40 0.3 0.3 2 -s reverb 30 \
  gain -n -1.5 reverse fade t 0.9 reverse fade t 0.04
encode "$work/uoooo.wav" "$out/uoooo.mp3"

for f in "$out/brrap.mp3" "$out/uoooo.mp3"; do
  printf '%s: %s s, peak %s dBFS\n' "$f" "$(sox --i -D "$f")" \
    "$(sox "$f" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')"
done
