#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  # toolchain and tests
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev   # libFuzzer targets (the runtime is only recommended by clang)
  python3                    # packs the page archives; end-to-end test scripts
  # JSON, page archives, XML record files
  picojson-dev zlib1g-dev libxml2-dev libxml2-utils
  # browser and frame
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests that open windows, and their screenshots; xwininfo (x11-utils) lets
  # the end-to-end tests see a program's dialog windows, which WebDriver does not
  xvfb xauth imagemagick x11-utils
  # end-to-end tests drive the programs through WebDriver: the engine's
  # driver (WebKitWebDriver) and the Python client that talks to it
  webkit2gtk-driver python3-selenium
  # a private message bus for the power-event test
  dbus-daemon
  # a font that draws Japanese: the program's messages and the device and file
  # errors the pages show carry Japanese texts, which a fresh system shows as
  # empty boxes (a single Gothic face, about 3 MB)
  fonts-ipaexfont-gothic
  # a locale with a decimal comma (de_DE.UTF-8, generated below) for the
  # number-text tests
  locales
  # serial ports with their USB ids (the USB-serial driver layer); the bridge
  # chip's vendor request that reads its GPIO latch, and the USB pipes of the
  # collector family (bulk transfers, device reset)
  libserialport-dev libusb-1.0-0-dev
  # a stand-in BlueZ on a private bus for the Bluetooth LE backend's tests
  python3-dbusmock
  # a stand-in for the kernel's USB interface (sysfs and device nodes) under
  # libusb, for the USB pipes' libusb backend's tests
  umockdev libumockdev-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "install-deps: generating the locale de_DE.UTF-8"
  "${SUDO[@]}" localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
