#!/usr/bin/env bash
# make-dvd.sh CLIPS_PROGRAM OUTDIR: authors the sample DVD from generated clips.
# Writes OUTDIR/dvd (a DVD folder with VIDEO_TS) and OUTDIR/dvd.iso (its UDF image).
set -euo pipefail
clips="$1"
out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$out/clips"
rm -rf "$out/dvd" "$out/dvd.iso" "$work"
mkdir -p "$work"

"$clips" "$work"
cp "$here/dvd.xml" "$here/subtitles.xml" "$work/"
cd "$work"
export VIDEO_FORMAT=PAL
spumux -s 0 subtitles.xml < title1.mpg > title1-sub.mpg 2> spumux.log || { cat spumux.log; exit 1; }
grep -q "1 subtitles added" spumux.log || { echo "make-dvd: the subtitle was not added"; cat spumux.log; exit 1; }
dvdauthor -o "$out/dvd" -x dvd.xml > dvdauthor.log 2>&1 || { cat dvdauthor.log; exit 1; }
genisoimage -quiet -dvd-video -udf -V CORVANE_SAMPLE -o "$out/dvd.iso" "$out/dvd"
rm -f title1.mpg title1-sub.mpg title2.mpg
