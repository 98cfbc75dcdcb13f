#!/usr/bin/env bash
# make-dvd.sh CLIPS_PROGRAM OUTDIR [--long SECONDS | --titles COUNT]: authors the sample DVD from generated clips.
# Writes OUTDIR/dvd (a DVD folder with VIDEO_TS) and OUTDIR/dvd.iso (its UDF image).
# With --long: a DVD of one title of SECONDS (a chapter every 10 s) instead, for benchmarks.
# With --titles: a DVD of COUNT titles (1 to 99) of one second each, all playing the same cells.
set -euo pipefail
clips="$1"
out="$2"
long=""
titles=""
case "${3:-}" in
  "") ;;
  --long) long="${4:-}" ;;
  --titles) titles="${4:-}" ;;
  *) long="" ;;
esac
if [ "${3:-}" != "" ] && [ -z "$long" ] && ! [[ "$titles" =~ ^[1-9][0-9]?$ ]]; then
  echo "usage: make-dvd.sh CLIPS_PROGRAM OUTDIR [--long SECONDS | --titles COUNT]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$out/clips"
rm -rf "$out/dvd" "$out/dvd.iso" "$work"
mkdir -p "$work"
export VIDEO_FORMAT=PAL

if [ -n "$titles" ]; then
  "$clips" "$work" --long 1
  {
    echo '<dvdauthor><vmgm /><titleset><titles><video format="pal" aspect="4:3" /><audio lang="en" />'
    for _ in $(seq "$titles"); do echo '<pgc><vob file="long.mpg" /></pgc>'; done
    echo '</titles></titleset></dvdauthor>'
  } > "$work/titles.xml"
  cd "$work"
  dvdauthor -o "$out/dvd" -x titles.xml > dvdauthor.log 2>&1 || { cat dvdauthor.log; exit 1; }
  rm -f long.mpg
elif [ -n "$long" ]; then
  "$clips" "$work" --long "$long"
  chapters="$(awk -v s="$long" 'BEGIN { c = "0"; for (t = 10; t < s; t += 10) c = c "," t; print c }')"
  cat > "$work/long.xml" <<XML
<dvdauthor>
  <vmgm />
  <titleset>
    <titles>
      <video format="pal" aspect="4:3" />
      <audio lang="en" />
      <pgc>
        <vob file="long.mpg" chapters="$chapters" />
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
  cd "$work"
  dvdauthor -o "$out/dvd" -x long.xml > dvdauthor.log 2>&1 || { cat dvdauthor.log; exit 1; }
  rm -f long.mpg
else
  "$clips" "$work"
  cp "$here/dvd.xml" "$here/subtitles.xml" "$work/"
  cd "$work"
  spumux -s 0 subtitles.xml < title1.mpg > title1-sub.mpg 2> spumux.log || { cat spumux.log; exit 1; }
  grep -q "1 subtitles added" spumux.log || { echo "make-dvd: the subtitle was not added"; cat spumux.log; exit 1; }
  dvdauthor -o "$out/dvd" -x dvd.xml > dvdauthor.log 2>&1 || { cat dvdauthor.log; exit 1; }
  rm -f title1.mpg title1-sub.mpg title2.mpg
fi
genisoimage -quiet -dvd-video -udf -V CORVANE_SAMPLE -o "$out/dvd.iso" "$out/dvd"
