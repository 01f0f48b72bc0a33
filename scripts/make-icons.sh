#!/usr/bin/env bash
# Draws the desktop icons from the program's own icon, resources/tovel.xpm
# (the window's icon): resources/icons/tovel.svg, one square a pixel, and the
# PNGs of the hicolor sizes. Run it after a change to the XPM and commit what
# it writes; the build installs the committed files. Needs ImageMagick
# (TOVEL_NEED_XVFB=1 scripts/ensure-packages.sh installs it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
xpm="$root/resources/tovel.xpm"
out="$root/resources/icons"
mkdir -p "$out"

# The SVG: each row's runs of one colour become one rectangle, so the
# drawing scales without blur and stays exactly the XPM's pixels.
awk '
  /^"/ {
    line = $0
    sub(/^"/, "", line); sub(/",?[[:space:]]*$/, "", line)
    if (!header) { split(line, h, " "); width = h[1]; height = h[2]; colours = h[3]; header = 1; next }
    if (colours > 0) {
      key = substr(line, 1, 1); rest = substr(line, 2)
      n = split(rest, f, " ")
      for (i = 1; i < n; i++) if (f[i] == "c") colour[key] = f[i + 1]
      colours--
      next
    }
    rows[y++] = line
  }
  END {
    printf "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\">\n", \
      width, height, width, height
    printf "  <title>Tovel</title>\n"
    for (r = 0; r < y; r++) {
      row = rows[r]; x = 0
      while (x < width) {
        key = substr(row, x + 1, 1); run = 1
        while (x + run < width && substr(row, x + run + 1, 1) == key) run++
        c = colour[key]
        if (c != "" && tolower(c) != "none")
          printf "  <rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"%s\"/>\n", x, r, run, c
        x += run
      }
    }
    printf "</svg>\n"
  }
' "$xpm" >"$out/tovel.svg"

# The PNGs: whole multiples of the 32-pixel drawing keep its pixels sharp
# (point filter); 16 and 48 are averaged over the source pixels (box).
# No time stamps, so that an unchanged XPM gives unchanged files.
for size in 16 32 48 64 128 256; do
  filter=point
  [ $((size % 32)) -eq 0 ] || filter=box
  convert "$xpm" -filter "$filter" -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:$out/tovel-$size.png"
done
