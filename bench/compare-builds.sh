#!/usr/bin/env bash
# compare-builds.sh: runs the same transcodes, rips and batch job with two
# builds of `corvane` and says, case by case, whether their outputs are the
# same byte for byte (sha256). Exit code 0 when every case matches, 1 when any
# differs or fails with one build only, 2 for a wrong command line or inputs
# that cannot be made.
#
#   bench/compare-builds.sh [OPTIONS] OLD/bin/corvane NEW/bin/corvane
#   bench/compare-builds.sh [OPTIONS] --rev A B
#
# With --rev the two git revisions are checked out and built (the `corvane`
# target alone, with its DVD plug-in) in scratch build folders that are kept
# for the next run. The inputs (the test clips, the sample DVD and a long DVD
# title) are written once into a cache folder by this checkout's fixture
# generators, so both builds always read the very same files.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: compare-builds.sh [OPTIONS] OLD_CORVANE NEW_CORVANE
       compare-builds.sh [OPTIONS] --rev REV_A REV_B

Runs the same transcodes, DVD rips and batch job with two builds of corvane
and compares their outputs byte for byte (sha256). Exit code 1 when any differ.

  --rev A B       build git revisions A and B (target corvane) and compare them
  --scratch DIR   where --rev keeps its checkouts and builds
                  (default: build-compare/ in this checkout)
  --tools DIR     a build folder (configured with -DCORVANE_TESTS=ON) in which
                  corvane-fixtures and corvane-dvdclips are built to write the
                  inputs (default: build/ in this checkout)
  --cache DIR     where the inputs are made once
                  (default: ${XDG_CACHE_HOME:-~/.cache}/corvane-compare-builds)
  --work DIR      where the outputs are written (default: a temporary folder,
                  removed at the end unless --keep)
  --keep          keep the outputs
  --long SECONDS  length of the long DVD title (default 120; 0 leaves it out)
  --only REGEX    run only the cases whose names match
  --list          list the cases and exit
  --same          run the first build only, twice (a check of determinism);
                  takes one program, or one revision with --rev
EOF
}

die() { echo "compare-builds: $*" >&2; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
revs=0
same=0
keep=0
long=120
only=""
list=0
scratch="$repo/build-compare"
tools="$repo/build"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/corvane-compare-builds"
work=""
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --rev) revs=1 ;;
    --same) same=1 ;;
    --keep) keep=1 ;;
    --list) list=1 ;;
    --scratch|--tools|--cache|--work|--long|--only)
      [ $# -ge 2 ] || die "$1 needs a value"
      case "$1" in
        --scratch) scratch="$2" ;;
        --tools) tools="$2" ;;
        --cache) cache="$2" ;;
        --work) work="$2" ;;
        --long) long="$2" ;;
        --only) only="$2" ;;
      esac
      shift ;;
    -*) usage >&2; die "unknown option $1" ;;
    *) programs+=("$1") ;;
  esac
  shift
done
[[ "$long" =~ ^[0-9]+$ ]] || die "--long takes whole seconds"

# ---- The cases ----
# Each case is one line: NAME|KIND|ARGUMENTS. KIND is "transcode" (ARGUMENTS
# are corvane transcode's, with @IN@ for the clips folder and @OUT@ for the
# output folder), "rip" (corvane rip's, @DVD@ the sample DVD image, @LONG@ the
# long one) or "batch" (a job file with @IN@ and @OUT@ in it, from bench/).
# Every output is written with -fflags +bitexact and -flags +bitexact, so that
# no time or version of the moment lands in it. A rip's settings are fixed
# (corvane rip takes no option text): its outputs carry the libraries' version
# in their tags, which is the same for both builds as long as they load the
# same libraries.
# Left out because two runs of one build differ: -frames:v with sound beside
# it (where the sound stops depends on the threads' timing) and amix over two
# input files (what it mixes at a time depends on which input's frames arrive
# first).
BX="-fflags +bitexact -flags +bitexact"
cases() {
  cat <<EOF
mpeg4-aac|transcode|-i @IN@/clip.mp4 -o @OUT@/mpeg4-aac.mp4 --oopts "-c:v mpeg4 -b:v 1M -c:a aac -b:a 128k $BX"
x264-1thread|transcode|-i @IN@/clip.mkv -o @OUT@/x264.mkv --oopts "-c:v libx264 -preset veryfast -crf 26 -threads 1 -c:a aac $BX"
scale-fps|transcode|-i @IN@/clip.avi -o @OUT@/scale-fps.mp4 --oopts "-s 160x120 -r 12 -c:v mpeg4 -q:v 4 -c:a aac -ar 22050 $BX"
seek-cut|transcode|-i @IN@/clip.mpg --iopts "-ss 0.5" -o @OUT@/seek-cut.mkv --oopts "-t 1.2 -c:v mpeg4 -c:a mp2 $BX"
filter-graph|transcode|-i @IN@/clip.mkv -o @OUT@/filter-graph.mkv --oopts "-filter_complex \"[0:v]split[a][b];[b]scale=80:60,hflip[s];[a][s]overlay=10:10[v];[0:a]volume=0.5,aecho=0.8:0.8:40:0.4[au]\" -map [v] -map [au] -c:v mpeg4 -c:a mp2 $BX"
vf-af|transcode|-i @IN@/run.mkv -o @OUT@/vf-af.mkv --oopts "-vf \"crop=160:120:10:10,transpose=1\" -af \"atempo=1.25,lowpass=2000\" -c:v mpeg4 -c:a pcm_s16le $BX"
stream-copy|transcode|-i @IN@/clip.mp4 -o @OUT@/stream-copy.mkv --oopts "-c copy $BX"
copy-video-encode-audio|transcode|-i @IN@/clip.mkv -o @OUT@/copy-video.mp4 --oopts "-c:v copy -c:a aac $BX"
two-sound-streams|transcode|-i @IN@/twoaudio.mkv -o @OUT@/two-sound.mkv --oopts "-map 0:v -map 0:a:0 -map 0:a:1 -c:v mpeg4 -c:a:0 aac -c:a:1 libmp3lame -ac:1 1 $BX"
async-resample|transcode|-i @IN@/late-audio.flv -o @OUT@/async.mkv --oopts "-async 1 -ar 32000 -ac 1 -c:v mpeg4 -c:a mp2 $BX"
resample-audio-only|transcode|-i @IN@/tone.wav -o @OUT@/resample.wav --oopts "-af aresample=22050:async=1 -ac 1 -sample_fmt s16 $BX"
size-change|transcode|-i @IN@/sizechange.ts -o @OUT@/size-change.mkv --oopts "-c:v mpeg4 -c:a mp2 $BX"
clock-jump|transcode|-i @IN@/jump.ts -o @OUT@/clock-jump.mkv --oopts "-c:v mpeg4 -c:a mp2 $BX"
join|transcode|-i @IN@/clip.mpg -i @IN@/clip.mpg -o @OUT@/join.mkv --join --oopts "-c:v mpeg4 -c:a mp2 $BX"
join-mixed|transcode|-i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -o @OUT@/join-mixed.mp4 --join --oopts "-c:v mpeg4 -c:a aac $BX"
join-many|transcode|-i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -i @IN@/clip.mp4 -i @IN@/clip.mkv -o @OUT@/join-many.mp4 --join --oopts "-c:v mpeg4 -c:a aac $BX"
join-audio|transcode|-i @IN@/tone.wav -i @IN@/tone.wav -o @OUT@/join.wav --join --oopts "$BX"
two-inputs-overlay|transcode|-i @IN@/clip.avi -i @IN@/odd.png -o @OUT@/overlay.mkv --oopts "-filter_complex \"[0:v][1:v]overlay=8:8[v]\" -map [v] -map 0:a -c:v mpeg4 -c:a mp2 -shortest $BX"
image-sequence|transcode|-i @IN@/sequence-%03d.png -o @OUT@/sequence.mkv --oopts "-c:v mpeg4 $BX"
subtitles|transcode|-i @IN@/subtitled.mkv -o @OUT@/subtitles.mkv --oopts "-map 0 -c:v mpeg4 -c:a mp2 -c:s copy $BX"
frame-limit|transcode|-i @IN@/hd.mkv -o @OUT@/frame-limit.mp4 --oopts "-map 0:v -frames:v 5 -c:v mpeg4 $BX"
sound-frame-limit|transcode|-i @IN@/clip.mp4 -o @OUT@/sound-frame-limit.mkv --oopts "-map 0:a -frames:a 20 -c:a mp2 $BX"
size-limit|transcode|-i @IN@/clip.mp4 -o @OUT@/size-limit.mkv --oopts "-fs 153600 -c:v mpeg4 -c:a mp2 $BX"
shortest|transcode|-i @IN@/late-audio.flv -o @OUT@/shortest.mkv --oopts "-shortest -c:v mpeg4 -c:a mp2 $BX"
output-seek|transcode|-i @IN@/clip.mkv -o @OUT@/output-seek.mkv --oopts "-ss 0.7 -c:v mpeg4 -c:a mp2 $BX"
input-duration|transcode|-i @IN@/clip.mkv --iopts "-t 1" -o @OUT@/input-duration.mkv --oopts "-c:v mpeg4 -c:a mp2 $BX"
graph-two-outputs|transcode|-i @IN@/clip.avi -o @OUT@/graph-two-outputs.mkv --oopts "-filter_complex \"[0:v]split=2[a][b];[b]negate[n]\" -map [a] -map [n] -map 0:a -c:v mpeg4 -c:a mp2 $BX"
sound-graph-two-inputs|transcode|-i @IN@/clip.mp4 -i @IN@/tone.wav -o @OUT@/concat.mkv --oopts "-filter_complex \"[0:a][1:a]concat=n=2:v=0:a=1[a]\" -map 0:v -map [a] -c:v mpeg4 -c:a mp2 $BX"
sound-graph-two-streams|transcode|-i @IN@/twoaudio.mkv -o @OUT@/amerge.mkv --oopts "-filter_complex \"[0:a:0][0:a:1]amerge[a]\" -map 0:v -map [a] -ac 2 -c:v mpeg4 -c:a mp2 $BX"
clock-restart|transcode|-i @IN@/restart.ts -o @OUT@/clock-restart.mkv --oopts "-c:v mpeg4 -c:a mp2 $BX"
constant-rate|transcode|-i @IN@/jump.ts -o @OUT@/constant-rate.mkv --oopts "-vsync cfr -r 25 -c:v mpeg4 -c:a mp2 $BX"
programs|transcode|-i @IN@/programs.ts -o @OUT@/programs.mkv --oopts "-map 0 -c:v mpeg4 -c:a mp2 $BX"
mpeg2-ts|transcode|-i @IN@/clip.mkv -o @OUT@/mpeg2.ts --oopts "-c:v mpeg2video -c:a mp2 $BX"
mp3|transcode|-i @IN@/mono.wav -o @OUT@/mono.mp3 --oopts "-c:a libmp3lame -b:a 96k $BX"
x264-threads|transcode|-i @IN@/clip.mkv -o @OUT@/x264-threads.mkv --oopts "-c:v libx264 -preset veryfast -c:a aac $BX"
dvd-title|transcode|-i "opendvd:@DVD@|Title=1,AudioID=0x80,SubtitleID=0x20" --iopts -burn_subtitles -o @OUT@/dvd-title.mkv --oopts "-sn -c:v mpeg4 -c:a mp2 $BX"
dvd-seek|transcode|-i "opendvd:@DVD@|Title=3,FromChapter=2,AudioID=0xC0,Deinterlace=1" --iopts "-ss 1" -o @OUT@/dvd-seek.mkv --oopts "-c:v mpeg4 -c:a aac $BX"
rip-whole|rip|@DVD@ -o @OUT@/rip-whole.mp4
rip-chapters|rip|@DVD@ -o @OUT@/rip-chapters.mp4 --title 1:2-3,audio=0xC1
rip-split|rip|@DVD@ -o @OUT@/rip-split.mp4 --split-chapters
batch|batch|compare-builds.jobs.json --parallel 2
EOF
  if [ "$long" -gt 0 ]; then
    cat <<EOF
rip-long|rip|@LONG@ -o @OUT@/rip-long.mp4 --title 1
long-bitexact|transcode|-i "opendvd:@LONG@|Title=1,AudioID=0x80" -o @OUT@/long-bitexact.mp4 --oopts "-c:a aac -b:a 128k -ar 44100 -c:v mpeg4 -s 320x240 -b:v 320k $BX"
EOF
  fi
}

if [ "$list" = 1 ]; then
  cases | while IFS='|' read -r name kind args; do printf '%-26s %-9s %s\n' "$name" "$kind" "$args"; done
  exit 0
fi

if [ "$same" = 1 ]; then
  [ ${#programs[@]} = 1 ] || { usage >&2; die "--same takes one program or revision"; }
else
  [ ${#programs[@]} = 2 ] || { usage >&2; die "two programs or revisions are needed"; }
fi

# ---- The builds ----
# build_rev REV: checks out REV in the scratch folder and builds corvane there;
# prints the program's path. Each revision gets a checkout with its build
# folder inside it, laid out as a worktree is, so that ccache finds what other
# worktrees compiled.
build_rev() {
  local rev sha dir
  rev="$1"
  sha="$(git -C "$repo" rev-parse --verify --quiet "$rev^{commit}")" || die "$rev: no such revision"
  dir="$scratch/${sha:0:12}"
  if [ ! -e "$dir/.git" ]; then
    mkdir -p "$scratch"
    git -C "$repo" worktree add --detach --force "$dir" "$sha" >&2 \
      || die "$rev: cannot check it out into $dir"
  fi
  echo "compare-builds: building $rev (${sha:0:12}) in $dir/build" >&2
  if ! { cmake -S "$dir" -B "$dir/build" -DCORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           > "$dir/build.log" 2>&1 &&
         cmake --build "$dir/build" -j"${JOBS:-2}" --target corvane >> "$dir/build.log" 2>&1; }; then
    tail -n 30 "$dir/build.log" >&2
    die "$rev: the build failed (log: $dir/build.log)"
  fi
  echo "$dir/build/bin/corvane"
}

labels=()
if [ "$revs" = 1 ]; then
  resolved=()
  for rev in "${programs[@]}"; do
    labels+=("$rev")
    if [ ${#resolved[@]} = 1 ] && [ "$(git -C "$repo" rev-parse --verify --quiet "$rev^{commit}")" = \
         "$(git -C "$repo" rev-parse --verify --quiet "${programs[0]}^{commit}")" ]; then
      resolved+=("${resolved[0]}")  # the same commit: built once
    else
      resolved+=("$(build_rev "$rev")")
    fi
  done
  programs=("${resolved[@]}")
else
  for p in "${programs[@]}"; do labels+=("$p"); done
fi
for i in "${!programs[@]}"; do
  p="${programs[$i]}"
  [ -x "$p" ] || die "${labels[$i]}: not a program"
  programs[i]="$(cd "$(dirname "$p")" && pwd)/$(basename "$p")"
done
if [ "$same" = 1 ]; then
  programs+=("${programs[0]}")
  labels=("${labels[0]} (run 1)" "${labels[0]} (run 2)")
fi

# ---- The inputs, made once ----
# They live in a folder named after the generators' sources: a change to the
# clips or the DVDs writes them anew, and both builds always read the same.
fixtures="$tools/tools/fixtures/corvane-fixtures"
dvdclips="$tools/tools/dvd/corvane-dvdclips"
key="$(cd "$repo/tools" && find fixtures dvd -type f | LC_ALL=C sort | xargs cat | sha256sum | cut -c1-12)"
inputs="$cache/$key"
tools_ready=0
need_tools() {
  [ "$tools_ready" = 0 ] || return 0
  if [ -f "$tools/CMakeCache.txt" ]; then
    echo "compare-builds: building the fixture generators in $tools" >&2
    cmake --build "$tools" -j"${JOBS:-2}" --target corvane-fixtures corvane-dvdclips > /dev/null \
      || die "cannot build corvane-fixtures and corvane-dvdclips in $tools"
  fi
  if [ ! -x "$fixtures" ] || [ ! -x "$dvdclips" ]; then
    die "$tools: no fixture generators (--tools names a build folder configured with -DCORVANE_TESTS=ON)"
  fi
  tools_ready=1
}
# make_input DIR WHAT COMMAND...: runs COMMAND once to fill DIR; DIR/.done marks it made.
make_input() {
  local dir="$1" what="$2"
  shift 2
  [ ! -f "$dir/.done" ] || return 0
  need_tools
  echo "compare-builds: writing $what into $dir" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  "$@" > "$dir.log" 2>&1 || { cat "$dir.log" >&2; die "$what could not be written"; }
  touch "$dir/.done"
}
make_input "$inputs/clips" "the test clips" "$fixtures" "$inputs/clips"
make_input "$inputs/dvd" "the sample DVD" "$repo/tools/dvd/make-dvd.sh" "$dvdclips" "$inputs/dvd"
if [ "$long" -gt 0 ]; then
  make_input "$inputs/long-$long" "a DVD of one $long s title" \
    "$repo/tools/dvd/make-dvd.sh" "$dvdclips" "$inputs/long-$long" --long "$long"
fi

# ---- Running ----
if [ -z "$work" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-compare-builds.XXXXXX")"
  [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

# run_case SIDE NAME KIND ARGS: runs one case with build SIDE (0 or 1) into
# $work/SIDE/NAME; its messages go to $work/SIDE/NAME.log.
run_case() {
  local side="$1" name="$2" kind="$3" args="$4" out log text
  out="$work/$side/$name"
  log="$work/$side/$name.log"
  rm -rf "$out"
  mkdir -p "$out"
  text="${args//@IN@/$inputs/clips}"
  text="${text//@OUT@/$out}"
  text="${text//@DVD@/$inputs/dvd/dvd.iso}"
  text="${text//@LONG@/$inputs/long-$long/dvd.iso}"
  local -a argv
  eval "argv=($text)"
  case "$kind" in
    transcode) "${programs[$side]}" transcode "${argv[@]}" > "$log" 2>&1 < /dev/null ;;
    rip) "${programs[$side]}" rip "${argv[@]}" > "$log" 2>&1 < /dev/null ;;
    batch)
      sed -e "s|@IN@|$inputs/clips|g" -e "s|@OUT@|$out|g" "$here/${argv[0]}" > "$work/$side/$name.json"
      "${programs[$side]}" batch "$work/$side/$name.json" "${argv[@]:1}" > "$log" 2>&1 < /dev/null ;;
  esac
}

# digest SIDE NAME: one line per output file of a case, "SHA256 NAME".
digest() {
  (cd "$work/$1/$2" && find . -type f | LC_ALL=C sort | xargs -r sha256sum | sed 's|  \./|  |')
}

# packets SIDE NAME FILE: the packets of FILE's sound, picture and subtitle
# streams, one line each with its times and checksum (read by build B).
packets() {
  "${programs[1]}" transcode -i "$work/$1/$2/$3" -o "$work/$1/$2.$3.framemd5" --overwrite \
    --oopts "-map 0 -dn -c copy -f framemd5" > /dev/null 2>&1 < /dev/null &&
    grep -v '^#software' "$work/$1/$2.$3.framemd5"
}

# explain NAME: for each file of a case that differs, whether its streams'
# packets differ too or only the container around them, and where first.
explain() {
  local file first
  while read -r file; do
    if ! cmp -s "$work/0/$1/$file" "$work/1/$1/$file" 2> /dev/null; then
      if [ ! -f "$work/0/$1/$file" ] || [ ! -f "$work/1/$1/$file" ]; then
        echo "      $file: made by one build only"
      elif ! packets 0 "$1" "$file" > "$work/0/$1.packets" || ! packets 1 "$1" "$file" > "$work/1/$1.packets"; then
        echo "      $file: its packets cannot be listed"
      elif cmp -s "$work/0/$1.packets" "$work/1/$1.packets"; then
        echo "      $file: the streams' packets are the same; the container around them differs"
      else
        first="$(diff "$work/0/$1.packets" "$work/1/$1.packets" | grep -m 2 '^[<>]' || true)"
        echo "      $file: the packets differ; the first that differs (stream, dts, pts, duration, size, md5):"
        printf '%s\n' "$first" | sed 's/^/        /'
      fi
    fi
  done < <( (cd "$work/0/$1" && find . -type f; cd "$work/1/$1" && find . -type f) | sed 's|^\./||' | LC_ALL=C sort -u)
}

echo "A: ${labels[0]}"
echo "B: ${labels[1]}"
echo "inputs: $inputs   outputs: $work"
echo
differ=0
ran=0
start=$SECONDS
while IFS='|' read -r name kind args; do
  [ -z "$only" ] || [[ "$name" =~ $only ]] || continue
  ran=$((ran + 1))
  status=()
  times=()
  for side in 0 1; do
    t0=$(date +%s%N)
    if run_case "$side" "$name" "$kind" "$args"; then status+=(0); else status+=($?); fi
    times+=("$(awk -v a="$t0" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')")
  done
  a="$(digest 0 "$name")"
  b="$(digest 1 "$name")"
  files=$(printf '%s\n' "$a" | grep -c . || true)
  if [ "${status[0]}" != 0 ] || [ "${status[1]}" != 0 ]; then
    if [ "${status[0]}" != 0 ] && [ "${status[1]}" != 0 ]; then
      verdict="FAILED (exit ${status[0]} with both)"
    else
      verdict="DIFFERS (exit A ${status[0]}, B ${status[1]})"
    fi
    differ=1
  elif [ "$files" = 0 ]; then
    verdict="NO OUTPUT"
    differ=1
  elif [ "$a" = "$b" ]; then
    verdict="same"
  else
    verdict="DIFFERS"
    differ=1
  fi
  printf '%-26s %-9s %3s file(s)  A %5.1fs  B %5.1fs  %s\n' "$name" "$kind" "$files" \
    "${times[0]}" "${times[1]}" "$verdict"
  if [ "$verdict" = DIFFERS ]; then
    explain "$name"
  elif [ "$verdict" != same ]; then
    diff <(echo "$a") <(echo "$b") | sed -n 's/^\([<>]\)/      \1/p' || true
    for side in 0 1; do
      [ "${status[$side]}" = 0 ] || sed "s/^/      $( [ "$side" = 0 ] && echo A || echo B ): /" "$work/$side/$name.log" | tail -n 5
    done
  fi
done < <(cases)
echo
[ "$ran" -gt 0 ] || die "no case matches --only $only"
if [ "$differ" = 0 ]; then
  echo "all $ran case(s) give the same files ($((SECONDS - start)) s)"
else
  echo "some outputs differ ($((SECONDS - start)) s)"
fi
exit "$differ"
