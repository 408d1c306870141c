#!/usr/bin/env python3
"""Run every vesk benchmark in one go and print one table of figures and ratios.

The C++ benchmarks (Google Benchmark, medians of repetitions) run headless;
the Lisp-side ones run in GUI Emacs sessions on private Xvfb displays.  The
table also replaces the part of docs/performance.md between its two
markers, leaving the rest of the file as it is.
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN, END = "<!-- bench-table:begin -->", "<!-- bench-table:end -->"
failures = []


def log(message):
    print(message, file=sys.stderr, flush=True)


def google_bench(build, name, bench_filter, repetitions, min_time="0.2"):
    """Median real time (ms) and counters of each benchmark matching the filter."""
    exe = os.path.join(build, "bench", "vesk_bench_" + name)
    cmd = [exe, "--benchmark_format=json", "--benchmark_filter=" + bench_filter,
           "--benchmark_min_time=" + min_time]
    if repetitions > 1:
        cmd += ["--benchmark_repetitions=%d" % repetitions,
                "--benchmark_report_aggregates_only=true"]
    log("running " + " ".join(cmd[:1] + cmd[2:3]))
    try:
        out = subprocess.run(cmd, check=True, capture_output=True, text=True, timeout=900).stdout
    except (subprocess.SubprocessError, OSError) as e:
        failures.append("%s: %s" % (name, e))
        return {}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if repetitions > 1 and b.get("aggregate_name") != "median":
            continue
        key = re.sub(r"(_median|/iterations:[0-9]+)$", "", b["name"])
        b["ms"] = b["real_time"] * scale[b.get("time_unit", "ns")]
        result[key] = b
    return result


def emacs(build, files, form, screen="1920x1200x24", env_extra=None):
    """Run FORM in a GUI Emacs after loading FILES; answer its "key value" lines."""
    env = dict(os.environ, VESK_XVFB_SCREEN=screen, **(env_extra or {}))
    cmd = [os.path.join(ROOT, "tests", "with-xvfb"), "emacs", "-Q",
           "-L", build, "-L", os.path.join(ROOT, "bench")]
    for f in files:
        cmd += ["-l", os.path.join(ROOT, "bench", f)]
    cmd += ["--eval", "(progn (sit-for 0.5) (set-frame-size nil 1900 1150 t) (sit-for 0.5)"
            " (unwind-protect (condition-case err %s (error (princ (format \"error %%S\\n\" err)"
            " #'external-debugging-output))) (kill-emacs 0)))" % form]
    # A second try: a private display can be lost to another X server
    # starting at the same moment.
    for attempt in range(2):
        log("running emacs: " + form)
        try:
            p = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=1200)
        except subprocess.SubprocessError as e:
            failures.append("%s: %s" % (form, e))
            return {}
        values = {}
        for line in (p.stdout + p.stderr).splitlines():
            m = re.match(r"^([a-z0-9-]+) (-?[0-9.e+-]+|nan|inf)$", line)
            if m:
                values[m.group(1)] = float(m.group(2))
        if values:
            return values
    failures.append("%s: no figures (status %d)\n%s" % (form, p.returncode, p.stderr[-2000:]))
    return values


def fmt(v, unit):
    if v is None:
        return "n/a"
    if isinstance(v, str):
        return v
    if unit == "ms":
        return "%.3g ms" % v if v < 10 else "%.0f ms" % v
    if unit == "us":
        return "%.3g µs" % v if v < 1000 else "%.0f µs" % v
    if unit == "KiB":
        return "%.0f KiB" % v
    if unit == "B":
        return "%.0f B" % v
    if unit == "/s":
        return "%.0f /s" % v
    return "%.3g %s" % (v, unit)


def ratio(a, b):
    return a / b if a is not None and b not in (None, 0) else None


def earlier_rows(root, build, quick):
    """Run the benchmarks of an earlier checkout ROOT built in BUILD; answer its
    rows as {(measurement, nth occurrence): (figure, ratio)}."""
    cmd = [sys.executable, os.path.join(root, "bench", "run_all.py"), "--build", build]
    if quick:
        cmd.append("--quick")
    log("running the earlier revision's benchmarks: " + " ".join(cmd))
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=3600).stdout
    except subprocess.SubprocessError as e:
        failures.append("earlier revision: %s" % e)
        return {}
    rows, seen = {}, {}
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 6 or cells[0] in ("measurement", "---"):
            continue
        n = seen[cells[0]] = seen.get(cells[0], 0) + 1
        rows[(cells[0], n)] = (cells[1], cells[4])
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--doc")
    parser.add_argument("--quick", action="store_true", help="fewer repetitions")
    parser.add_argument("--before-root", help="an earlier checkout to measure first, side by side")
    parser.add_argument("--before-build", help="its build directory")
    parser.add_argument("--before-name", default="before", help="its name in the table")
    args = parser.parse_args()
    before = (earlier_rows(args.before_root, os.path.abspath(args.before_build), args.quick)
              if args.before_root else None)
    build = os.path.abspath(args.build)
    reps = 1 if args.quick else 3
    sizes = [100, 1000, 10000]

    memcpy = google_bench(build, "memcpy", ".", 5 if not args.quick else 1)
    frame = google_bench(build, "d2_frame",
                         "BM_(OneRowPatch|Cairo)/(100|1000|10000)$|BM_(Add|DeleteAdded|Move|Restyle"
                         "|LeafGroup)", reps)
    media = google_bench(build, "d2_media",
                         "BM_(warm_labels_frame|cairo_labels_frame|cold_labels_frame|text_measure)",
                         reps)
    image_memory = google_bench(build, "d2_media", "BM_cached_image_memory", 1)
    scene_cpp = google_bench(build, "d2_scene", "scene_patches|scene_creates/100?000", reps)
    px = google_bench(build, "px", ".", reps)
    photos = google_bench(build, "image", ".", 1)
    scene = emacs(build, ["scene.el"], "(vesk-bench-scene '(%s))" % " ".join(map(str, sizes)))
    frames = emacs(build, ["frame.el"],
                   "(progn (vesk-bench-frame-present %d) (vesk-bench-frame-ppm %d))"
                   % ((20, 6) if args.quick else (60, 12)))
    text = emacs(build, ["text.el"], "(vesk-bench-text %d)" % (2000 if args.quick else 10000),
                 screen="1920x1200x24")
    inputs = emacs(build, ["input.el"], "(vesk-bench-input %d %d)"
                   % ((200, 2000) if args.quick else (500, 5000)),
                   env_extra={"VESK_XTEST_DRIVER": os.path.join(build, "bench", "vesk_xtest_driver")})
    memory = emacs(build, ["memory.el"], "(vesk-bench-memory 8)")
    hits = google_bench(build, "d2_hit", ".", reps)
    marks = google_bench(build, "d2_marks", "BM_Frame", reps)
    scatter = emacs(build, ["scatter.el"], "(vesk-bench-scatter 50000 %d)" % (3 if args.quick else 5))

    def gb(table, key, field="ms"):
        b = table.get(key)
        if b is None:
            return None
        return b["ms"] if field == "ms" else b.get(field)

    rows = []  # (measurement, vesk, reference, reference figure, ratio, target)

    def row(what, value, unit, ref_name="", ref=None, r=None, target="", ref_unit=None):
        rows.append((what, fmt(value, unit), ref_name,
                     fmt(ref, ref_unit or unit) if ref_name else "",
                     "%.2f×" % r if r is not None else ("n/a" if ref_name else ""), target))

    for n in sizes:
        v = scene.get("scene-vesk-ms-%d" % n)
        svg = scene.get("scene-svg-ms-%d" % n)
        cairo = gb(frame, "BM_Cairo/%d" % n)
        big = n == 10000
        row("1. %d shapes, one recoloured: Lisp call to presented" % n, v, "ms",
            "svg.el + create-image + redisplay", svg, ratio(svg, v),
            "svg/vesk ≥ 50×" if big else "")
        row("   same, vesk against Cairo on the CPU (all %d, 1280x800)" % n, v, "ms",
            "Cairo fill", cairo, ratio(v, cairo), "vesk/Cairo ≤ 2×" if big else "")
        cpu = scene.get("scene-vesk-cpu-ms-%d" % n)
        row("   CPU per update, all of Emacs's threads (%d)" % n, cpu, "ms",
            "Cairo fill", cairo, ratio(cpu, cairo), "" if big else "vesk/Cairo ≤ 1×")
        row("   headless whole redraw after a one-row patch, read back (%d)" % n,
            gb(frame, "BM_OneRowPatch/%d" % n), "ms")
    one_patch = gb(frame, "BM_OneRowPatch/10000")
    for key, change in (("BM_AddShape", "one shape added"),
                        ("BM_DeleteAdded/shape", "one shape deleted"),
                        ("BM_MoveShape", "one shape moved (re-put)"),
                        ("BM_RestyleShape", "one shape restyled (re-put)"),
                        ("BM_AddLabel", "one label added"),
                        ("BM_DeleteAdded/label", "one label deleted"),
                        ("BM_AddImage", "one image added"),
                        ("BM_DeleteAdded/image", "one image deleted"),
                        ("BM_LeafGroupTranslate", "a leaf group of 4 moved"),
                        ("BM_LeafGroupOpacity", "a leaf group of 4 faded")):
        v = gb(frame, key)
        row("   10k shapes: %s, headless frame" % change, v, "ms", "one-row patch", one_patch,
            ratio(v, one_patch), "≤ 2× patch")
    patch = scene_cpp.get("scene_patches")
    row("   scene-apply of one-row patches, C side", patch["ms"] * 1e3 / 10000 if patch else None,
        "us")
    mc = gb(memcpy, "BM_memcpy_frame/1920/1080")
    mc_us = mc * 1e3 if mc is not None else None
    present = frames.get("present-us")
    row("2. 1920x1080 frame: present, Lisp call to presented", present, "us",
        "memcpy of the frame (floor)", mc_us, ratio(present, mc_us), "present/memcpy ≤ 3×")
    row("   same, against Emacs showing it as a PPM image", present, "us",
        "create-image (pbm) + redisplay", frames.get("ppm-us"), ratio(frames.get("ppm-us"), present))
    row("   CPU per frame, all of Emacs's threads", frames.get("present-cpu-us"), "us",
        "CPU per PPM frame", frames.get("ppm-cpu-us"),
        ratio(frames.get("ppm-cpu-us"), frames.get("present-cpu-us")))
    row("   of which the Lisp call itself", frames.get("present-call-us"), "us")
    for arg, what in ((1, "opaque"), (0, "translucent")):
        row("   headless GL upload, draw and read-back, %s frame" % what,
            gb(px, "BM_px_upload_draw_readback/%d" % arg), "ms")
    for key, what, target in (
            ("BM_warm_labels_frame/1000", "3. 1k labels per frame, warm cache (1280x800)", ""),
            ("BM_warm_labels_frame/10000", "   10k labels per frame, warm cache", "< 8.3 ms"),
            ("BM_cold_labels_frame/1000", "   1k labels per frame, cold (all rasterised)", "")):
        row(what, gb(media, key), "ms", target=target)
        cpu = media.get(key, {}).get("cpu_time")
        row("   of which the render thread's CPU (the rest is llvmpipe filling)",
            cpu * {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[media[key]["time_unit"]]
            if cpu is not None else None, "ms")
        if "warm" in key:
            cairo = gb(media, key.replace("warm", "cairo"))
            row("   same, Cairo painting the cached label bitmaps", gb(media, key), "ms",
                "Cairo mask/paint of cached bitmaps", cairo, ratio(gb(media, key), cairo),
                "vesk/Cairo ≤ 1×")
    row("   measure-text from Lisp", text.get("measure-vesk-us"), "us",
        "window-text-pixel-size", text.get("measure-emacs-us"),
        ratio(text.get("measure-vesk-us"), text.get("measure-emacs-us")), "vesk/Emacs ≤ 1×")
    tm = gb(media, "BM_text_measure")
    row("   measure-text, C side", tm * 1e3 if tm is not None else None, "us")
    tm = gb(media, "BM_text_measure_named")
    row("   measure-text, C side, stack of named families", tm * 1e3 if tm is not None else None,
        "us")
    for fmt_name in ("jpeg", "png"):
        b = photos.get("BM_load_12mp/%s" % fmt_name)
        row("   12-megapixel %s decoded, fitted to 2048 and uploaded" % fmt_name.upper(),
            b["ms"] if b else None, "ms")
        row("   peak resident memory growth of that load", b.get("peak_growth_MiB") * 1024
            if b else None, "KiB")
    b = photos.get("BM_load_300mp_png")
    row("   300-megapixel PNG reduced to 2048 while decoded", b["ms"] if b else None, "ms")
    row("   peak resident memory growth of that load", b.get("peak_growth_MiB") * 1024
        if b else None, "KiB", "its RGBA source", 20000 * 15000 * 4 / 1024,
        ratio(b.get("peak_growth_MiB") * 1024, 20000 * 15000 * 4 / 1024) if b else None)
    row("4. X event to Lisp handler, median", inputs.get("input-median-us"), "us",
        target="< 2000 µs")
    row("   X event to Lisp handler, 99th percentile", inputs.get("input-p99-us"), "us",
        target="< 2000 µs")
    row("   sustained events reaching Lisp", inputs.get("input-events-per-s"), "/s")
    row("5. resident memory per 640x400 vesk-2d surface", memory.get("memory-surface-kib"), "KiB")
    row("   resident memory per 10k scene items (drawn)", memory.get("memory-10k-items-kib"), "KiB")
    row("   resident memory per 100k scene items (drawn)", memory.get("memory-100k-items-kib"),
        "KiB")
    creates = scene_cpp.get("scene_creates/100000")
    row("   item table bytes per shape item", creates.get("bytes_per_item") if creates else None,
        "B", target="≤ 256 B")
    im = image_memory.get("BM_cached_image_memory")
    row("   resident memory per cached 256x256 image", im.get("kib_per_image") if im else None,
        "KiB", "its RGBA pixels", im.get("pixel_kib_per_image") if im else None,
        ratio(im.get("kib_per_image"), im.get("pixel_kib_per_image")) if im else None)

    def or_skipped(table, key):
        """The figure KEY of TABLE, else why it was skipped, else None."""
        if table.get(key + "-ms") is not None:
            return table[key + "-ms"]
        op = table.get(key + "-skipped")
        return "skipped: opcode %d unknown" % op if op is not None else None

    markers, zoom = scatter.get("scatter-markers-ms"), scatter.get("scatter-zoom-ms")
    svg_build, svg_zoom = scatter.get("scatter-svg-ms"), scatter.get("scatter-svg-zoom-ms")
    row("6. scatter of 50k points, one marker set: Lisp call to presented",
        or_skipped(scatter, "scatter-markers"), "ms", "svg.el + create-image + redisplay",
        svg_build, ratio(svg_build, markers), "svg/vesk ≥ 50×")
    row("   of which building and encoding the scene in Lisp",
        scatter.get("scatter-markers-lisp-ms"), "ms")
    row("   one zoom step (one group operation): Lisp call to presented",
        or_skipped(scatter, "scatter-zoom"), "ms", "one-row patch, same scene",
        scatter.get("scatter-patch-ms"), ratio(zoom, scatter.get("scatter-patch-ms")),
        "zoom/patch ≤ 2×")
    row("   same zoom step against svg.el", or_skipped(scatter, "scatter-zoom"), "ms",
        "new transform + create-image + redisplay", svg_zoom, ratio(svg_zoom, zoom))
    row("   50k separate compact circle items encoded in Lisp",
        scatter.get("scatter-circles-encode-ms"), "ms", target="< 1000 ms")
    row("   making them first with vesk-2d-circle (32-float commands)",
        scatter.get("scatter-circles-build-ms"), "ms")
    row("   of both, collecting garbage", scatter.get("scatter-circles-gc-percent"), "%")
    row("   those items applied: Lisp call to presented",
        or_skipped(scatter, "scatter-circles-apply"), "ms")

    hit = gb(hits, "BM_HitIn100kItems")
    row("7. scene-hit under the pointer, 100k-item scene, C side", hit * 1e3 if hit else None,
        "us", target="< 1000 µs (every pointer move)")
    hit = gb(hits, "BM_HitIn50kMarks")
    row("   scene-hit on a 50k-point marker set", hit * 1e3 if hit else None, "us")
    row("   first hit after a structural or group change (index rebuilt, 100k)",
        gb(hits, "BM_HitIndexRebuild100k"), "ms")
    hit = gb(hits, "BM_HitAfterPatch100k")
    row("   first hit after one patched item (100k)", hit * 1e3 if hit else None, "us")
    for kind, what in ((4, "50k-point marker set"), (5, "10k-point filled polyline")):
        for arg, how in ((0, "rebuilt"), (1, "100 points patched"), (3, "zoomed (group transform)"),
                         (2, "unchanged")):
            row("   headless frame of a %s, %s (1280x800, read back)" % (what, how),
                gb(marks, "BM_Frame/%d/%d/process_time" % (kind, arg)), "ms")
    row("   of which CPU time of every thread, 50k-point marker set unchanged",
        gb(marks, "BM_Frame/4/2/process_time", "cpu_time"), "ms")

    if before is None:
        header = ("| measurement | vesk | compared with | their figure | ratio | target |\n"
                  "|---|---:|---|---:|---:|---|\n")
        table = header + "".join("| %s | %s | %s | %s | %s | %s |\n" % r for r in rows)
    else:
        # The earlier figures next to the new ones; a row the earlier revision did
        # not have shows a dash.
        header = ("| measurement | %s | ratio %s | vesk | compared with | their figure | ratio"
                  " | target |\n|---|---:|---:|---:|---|---:|---:|---|\n"
                  % (args.before_name, args.before_name))
        seen, lines = {}, []
        for r in rows:
            name = r[0].strip()
            n = seen[name] = seen.get(name, 0) + 1
            was, was_ratio = before.get((name, n), ("—", ""))
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |\n"
                         % (r[0], was, was_ratio, r[1], r[2], r[3], r[4], r[5]))
        table = header + "".join(lines)
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    stamp = "Measured %s on %s (%d cores), Mesa llvmpipe, Xvfb, Emacs %s%s%s.\n" % (
        datetime.date.today().isoformat(), cpu or "this machine", os.cpu_count() or 0,
        subprocess.run(["emacs", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
        .replace("GNU Emacs ", ""), ", quick run" if args.quick else "",
        "; the columns headed %s measure that earlier revision, first in the same run"
        % args.before_name
        if before is not None else "")
    print(stamp)
    print(table)
    for f in failures:
        print("FAILED: " + f, file=sys.stderr)
    if args.doc:
        block = BEGIN + "\n" + stamp + "\n" + table + END
        text_doc = open(args.doc).read() if os.path.exists(args.doc) else "# Performance\n\n"
        if BEGIN in text_doc and END in text_doc:
            text_doc = text_doc[:text_doc.index(BEGIN)] + block + text_doc[text_doc.index(END) + len(END):]
        else:
            text_doc = text_doc.rstrip("\n") + "\n\n" + block + "\n"
        with open(args.doc, "w") as f:
            f.write(text_doc)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
