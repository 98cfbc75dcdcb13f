#!/usr/bin/env python3
"""compare-probe.py [--corvane PROGRAM] [--ffprobe PROGRAM] [FILE...]

Sets `corvane probe --json` beside the media libraries' own prober
(`ffprobe -print_format json`), run as a black box, on the same files, and
prints every figure both give with whether they agree. Without files it takes
the test clips of the build (build/fixtures) and the video files of its
sample DVD. Both open MPEG-TS files the same way (the prober's
"scan_all_pmts" off, as the kit's encoder opens them). Times agree within a
microsecond (the kit's records hold microseconds), rates within 1e-6;
everything else must be equal. The exit code is 1 when a figure differs.
"""
import argparse
import glob
import json
import os
import subprocess
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build")

DISPOSITIONS = ["default", "dub", "original", "comment", "lyrics", "karaoke", "forced",
                "hearing_impaired", "visual_impaired", "clean_effects"]


def run_json(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(" ".join(command) + ": " + result.stderr.strip())
    return json.loads(result.stdout)


def number(value):
    return None if value in (None, "N/A") else float(value)


def rate(text):
    """ffprobe's "25/1" (0/0 when unknown) as a number."""
    if not text or text.startswith("0/"):
        return None
    return float(Fraction(text))


def ratio(text, separator):
    if not text or text.startswith("0" + separator) or separator not in text:
        return None
    num, den = text.split(separator)
    if int(den) == 0:
        return None
    f = Fraction(int(num), int(den))
    return f"{f.numerator}{separator}{f.denominator}"


def compare_file(name, ours, theirs, rows):
    def check(what, a, b, tolerance=0.0):
        if isinstance(a, float) or isinstance(b, float):
            same = (a is None and b is None) or (a is not None and b is not None and abs(a - b) <= tolerance)
        else:
            same = a == b
        rows.append((name, what, a, b, same))

    fmt = theirs.get("format", {})
    check("format_name", ours["format_name"], fmt.get("format_name"))
    check("duration", ours["duration"], number(fmt.get("duration")), 1e-6)
    check("start_time", ours["start_time"], number(fmt.get("start_time")), 1e-6)
    check("size", ours["size"], int(fmt["size"]) if "size" in fmt else None)
    check("bit_rate", ours["bit_rate"], int(fmt["bit_rate"]) if "bit_rate" in fmt else None)
    check("stream count", len(ours["streams"]), len(theirs.get("streams", [])))
    check("format tags", ours["metadata"], fmt.get("tags", {}))

    chapters = theirs.get("chapters", [])
    check("chapter count", len(ours["chapters"]), len(chapters))
    for i, (a, b) in enumerate(zip(ours["chapters"], chapters)):
        check(f"chapter {i} start", a["start"], number(b.get("start_time")), 1e-6)
        check(f"chapter {i} end", a["end"], number(b.get("end_time")), 1e-6)
        check(f"chapter {i} title", a["title"], b.get("tags", {}).get("title"))

    programs = theirs.get("programs", [])
    check("program count", len(ours["programs"]), len(programs))
    for a, b in zip(ours["programs"], programs):
        check(f"program {a['id']} streams", a["stream_indexes"], [s["index"] for s in b.get("streams", [])])

    for a, b in zip(ours["streams"], theirs.get("streams", [])):
        s = f"stream {a['index']} "
        check(s + "type", a["type"], b.get("codec_type"))
        check(s + "codec", a["codec_name"], b.get("codec_name"))
        check(s + "profile", a["profile"], b.get("profile") if b.get("profile") not in (None, "unknown") else None)
        check(s + "id", a["id"], b.get("id"))
        check(s + "time_base", a["time_base"], ratio(b.get("time_base"), "/"))
        check(s + "start_time", a["start_time"], number(b.get("start_time")), 1e-6)
        check(s + "duration", a["duration"], number(b.get("duration")), 1e-6)
        check(s + "bit_rate", a["bit_rate"], int(b["bit_rate"]) if "bit_rate" in b else None)
        check(s + "frames", a["frames"], int(b["nb_frames"]) if "nb_frames" in b else None)
        tags = b.get("tags", {})
        check(s + "language", a["language"], tags.get("language"))
        check(s + "tags", a["metadata"], tags)
        disposition = b.get("disposition", {})
        check(s + "disposition", a["disposition"], {d: bool(disposition.get(d, 0)) for d in DISPOSITIONS})
        if a["type"] == "video":
            check(s + "size", (a["width"], a["height"]), (b.get("width"), b.get("height")))
            check(s + "pixel format", a["pixel_format"], b.get("pix_fmt"))
            check(s + "sample aspect", a["sample_aspect_ratio"], ratio(b.get("sample_aspect_ratio"), ":"))
            check(s + "display aspect", a["display_aspect_ratio"], ratio(b.get("display_aspect_ratio"), ":"))
            check(s + "frame rate", a["frame_rate"], rate(b.get("avg_frame_rate")), 1e-6)
            check(s + "real frame rate", a["real_frame_rate"], rate(b.get("r_frame_rate")), 1e-6)
            check(s + "color space", a["color_space"], b.get("color_space"))
            check(s + "color range", a["color_range"], b.get("color_range"))
        elif a["type"] == "audio":
            check(s + "sample rate", a["sample_rate"], int(b["sample_rate"]) if "sample_rate" in b else None)
            check(s + "channels", a["channels"], b.get("channels"))
            check(s + "channel layout", a["channel_layout"], b.get("channel_layout"))
            check(s + "sample format", a["sample_format"], b.get("sample_fmt"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corvane", default=os.path.join(BUILD, "bin", "corvane"))
    parser.add_argument("--ffprobe", default="ffprobe")
    parser.add_argument("--all", action="store_true", help="print the figures that agree too")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files or sorted(
        f for f in glob.glob(os.path.join(BUILD, "fixtures", "*")) + glob.glob(
            os.path.join(BUILD, "fixtures", "dvd", "dvd", "VIDEO_TS", "VTS_*_1.VOB"))
        if os.path.isfile(f) and not f.endswith((".srt", ".png")))

    rows = []
    for name in files:
        try:
            ours = run_json([args.corvane, "probe", "--json", name])["media"][0]
            # The prober reads every program table of an MPEG-TS by default; the
            # kit opens its inputs as its encoder does, without that.
            theirs = run_json([args.ffprobe, "-v", "error", "-scan_all_pmts", "0", "-print_format", "json",
                               "-show_format", "-show_streams", "-show_chapters", "-show_programs", name])
        except RuntimeError as error:
            print(f"{os.path.basename(name)}: {error}", file=sys.stderr)
            continue
        compare_file(os.path.basename(name), ours, theirs, rows)

    differ = [r for r in rows if not r[4]]
    for file, what, a, b, same in rows if args.all else differ:
        print(f"{file:20} {what:28} corvane={a!r:40} ffprobe={b!r} {'' if same else '  <-- differs'}")
    print(f"{len(files)} files, {len(rows)} figures, {len(rows) - len(differ)} agree, {len(differ)} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
