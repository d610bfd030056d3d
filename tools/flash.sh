#!/bin/sh
# Writes a board image to the development board on USB: with lm4flash, or with OpenOCD
# where Debian has no lm4flash for this machine. Installs the tool it uses when missing.
#   tools/flash.sh IMAGE      (make flash IMAGE=skewbank)
# Exit codes: 0 written, 2 no such image or no board attached, 1 the tool failed or is missing.
set -eu
bin=build/bin
image=${1:-}
fail() { echo "flash: $1" >&2; exit "${2:-2}"; }
images() { (cd $bin 2>/dev/null && ls *.elf 2>/dev/null) | sed 's/\.elf$//' | tr '\n' ' ' | sed 's/ $//'; }

[ -n "$image" ] || fail "give the image: make flash IMAGE=name (images: $(images))"
[ -f "$bin/$image.elf" ] && [ -f "$bin/$image.bin" ] || fail "no image $bin/$image.elf (build it with make, or pick one of: $(images))"

# The board's debug interface enumerates as USB device 1cbe:00fd.
sysfs=${VBOARD_USB_SYSFS:-/sys/bus/usb/devices}
attached=""
for dev in "$sysfs"/*; do
    [ -f "$dev/idVendor" ] || continue
    if [ "$(cat "$dev/idVendor")" = 1cbe ] && [ "$(cat "$dev/idProduct")" = 00fd ]; then
        attached=$dev
    fi
done
[ -n "$attached" ] || fail "no board attached (no USB debug interface 1cbe:00fd found)"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
available() { apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [0-9]'; }
install() {
    if [ "$(id -u)" -ne 0 ]; then
        fail "$1 is missing; install it with: sudo apt-get install -y $1" 1
    fi
    echo "Installing $1"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$1" >/dev/null
}

if installed lm4flash || available lm4flash; then
    installed lm4flash || install lm4flash
    lm4flash "$bin/$image.bin" || fail "lm4flash could not write $image" 1
else
    installed openocd || install openocd
    # The board file of OpenOCD 0.12 (its older name is deprecated there).
    openocd -f board/ti_ek-tm4c123gxl.cfg -c "program $bin/$image.elf verify reset exit" ||
        fail "openocd could not write $image" 1
fi
echo "flash: $image written to the board"
