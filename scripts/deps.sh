# shellcheck shell=bash
# shellcheck disable=SC2034  # the lists are used by the scripts that source this file
# The Debian packages this project needs, and a function that installs the missing ones.
# Sourced by the scripts:  source scripts/deps.sh; xm_install_missing [PACKAGES...]

# What scripts/run installs: building the program and running it.
# Compilers and the development files of GTK 3 and WebKitGTK 4.1.
XM_BUILD_PACKAGES=(
  build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev nlohmann-json3-dev
)
# Run time, beyond the libraries above: Chinese fonts, video decoding, and the certificate
# authorities without which no HTTPS site can be trusted.
XM_RUN_PACKAGES=(
  fonts-noto-cjk gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  ca-certificates
)
# Running without a display: a private X screen with openbox (support.xsession, in Python, which
# waits for the manager with xprop) and a screenshot of it (ImageMagick's import).
XM_NO_DISPLAY_PACKAGES=(xvfb openbox x11-utils imagemagick python3)

# What scripts/test adds on top of all of the above.
# Unit tests (GoogleTest), fuzzing (clang's libFuzzer) and the benchmark's probe (XTest).
XM_TEST_BUILD_PACKAGES=(libgtest-dev clang libclang-rt-14-dev libxtst-dev)
# The end-to-end tests and the benchmarks: input and window tools, pytest, test media, a
# certificate, a network namespace of their own (ip), the Chinese locale for the menus' tests, a
# desktop's service manager with its session bus, strace to see what the program reads, and
# GStreamer's tools, which make its list of plugins once for all the runs of a test worker.
XM_E2E_PACKAGES=(
  xdotool wmctrl python3-pytest ffmpeg openssl iproute2 locales systemd dbus-user-session strace
  gstreamer1.0-tools
)
# The end-to-end tests in several processes at once, each in a network and /tmp of its own.
XM_PARALLEL_PACKAGES=(python3-pytest-xdist)
# The tests that run on Debian's own kernel in a virtual machine (bench/debian_kernel.py).
XM_VM_PACKAGES=(qemu-system-x86 busybox-static kmod e2fsprogs file)
# The other desktops' window managers and Wayland compositors (with Xwayland), for the geometry
# tests (KWin with its usual frame), and twm, a manager that publishes no frames, with the X
# server's own fonts that it draws its captions in.
XM_WM_PACKAGES=(
  dbus xfwm4 mutter kwin-x11 kwin-style-breeze ukwm kwin-wayland xwayland twm xfonts-base
)

XM_PACKAGES=(
  "${XM_BUILD_PACKAGES[@]}" "${XM_RUN_PACKAGES[@]}" "${XM_NO_DISPLAY_PACKAGES[@]}"
  "${XM_TEST_BUILD_PACKAGES[@]}" "${XM_E2E_PACKAGES[@]}" "${XM_PARALLEL_PACKAGES[@]}"
  "${XM_WM_PACKAGES[@]}" "${XM_VM_PACKAGES[@]}"
)
# The CPU load that scripts/test-under-load runs the tests beside (not part of XM_PACKAGES).
XM_LOAD_PACKAGES=(stress-ng)
# Building the Debian package (scripts/package): debhelper, lintian and debian/control's
# Build-Depends.
XM_PACKAGE_PACKAGES=(
  build-essential debhelper dpkg-dev lintian cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev
  libx11-dev nlohmann-json3-dev
)
# Checking the installed package (tests/package/run): the distribution's validators.
XM_PACKAGE_CHECK_PACKAGES=(desktop-file-utils appstream)

# True when the package is installed (not merely known or half-removed).
xm_package_installed() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

# Installs those of the given packages (all of XM_PACKAGES when none are given) that are missing.
# Runs apt-get update once, and only when something is missing. Uses sudo when not root.
xm_install_missing() {
  local wanted=("$@") missing=() pkg
  ((${#wanted[@]})) || wanted=("${XM_PACKAGES[@]}")
  for pkg in "${wanted[@]}"; do
    xm_package_installed "$pkg" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0

  local as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "deps: missing packages (${missing[*]}) and no sudo to install them" >&2
      return 1
    fi
    as_root=(sudo)
  fi
  echo "deps: installing ${missing[*]}" >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Locales the end-to-end tests run the program in besides C.UTF-8: a Chinese desktop's. The
# engine's web processes see only the system's locales, so they are made there.
XM_TEST_LOCALES=(zh_CN.UTF-8)

# Makes those of XM_TEST_LOCALES that the system lacks (localedef, sudo when not root).
xm_make_test_locales() {
  local wanted as_root=()
  ((EUID == 0)) || as_root=(sudo)
  for wanted in "${XM_TEST_LOCALES[@]}"; do
    # locale -a lists "zh_CN.utf8" for "zh_CN.UTF-8".
    locale -a 2>/dev/null | grep -qix "${wanted%%.*}.utf8" && continue
    echo "deps: making the locale $wanted" >&2
    "${as_root[@]}" localedef -i "${wanted%%.*}" -f "${wanted#*.}" "$wanted" || return 1
  done
}
