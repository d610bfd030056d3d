#!/bin/sh
# One table of the memory every board image uses, from arm-none-eabi-size: text, data and
# bss as it counts them (bss holds the 512-byte stack), and what that takes of the chip's
# 256 KiB flash (text + data, which is copied to SRAM at reset) and 32 KiB SRAM (data + bss).
set -eu
[ "$#" -gt 0 ] || { echo "usage: $0 IMAGE.elf..." >&2; exit 2; }
printf '%-14s %8s %8s %8s %8s %18s %18s\n' image text data bss "(stack)" "flash of 256 KiB" "SRAM of 32 KiB"
for elf in "$@"; do
    stack=$(arm-none-eabi-size -A "$elf" | awk '$1 == ".stack" { print $2 }')
    arm-none-eabi-size -B "$elf" | awk -v name="$(basename "$elf" .elf)" -v stack="${stack:-0}" '
        NR == 2 {
            flash = $1 + $2; sram = $2 + $3
            printf "%-14s %8d %8d %8d %8d %10d (%4.1f%%) %10d (%4.1f%%)\n", name, $1, $2, $3, stack,
                flash, 100 * flash / 262144, sram, 100 * sram / 32768
        }'
done
echo "bss includes the stack; flash and SRAM both hold data (its initial values, and the variables)"
