#!/bin/sh
# Copies the shipped data files into the user's data directory, never over the user's own.
set -e
src="$1"; dst="$2"
mkdir -p "$dst"
for f in "$src"/*; do
  [ -e "$f" ] || continue
  [ -e "$dst/$(basename "$f")" ] || cp -p "$f" "$dst/"
done
