# Shared by the scripts: installs missing Debian packages.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
# gcc-avr (with binutils-avr) and avr-libc build the controller firmware.
# dpkg-dev gives dpkg-buildflags: the normal build uses Debian's flags (below).
BUILD_PACKAGES=(cmake g++ make qt6-base-dev qt6-serialport-dev libgl-dev fonts-dejavu-core gcc-avr avr-libc
                dpkg-dev)
# simavr runs the firmware in the emulator runner (tools/avr-emu) for its tests.
BUILD_PACKAGES+=(simavr libsimavr-dev libsimavrparts1 libelf-dev)
# libmosquitto publishes the weights to an MQTT broker; the mosquitto broker and its
# clients, and openssl for a test CA, serve the tests that run a real broker.
BUILD_PACKAGES+=(libmosquitto-dev mosquitto mosquitto-clients openssl pkg-config)
# Qt's Modbus servers (QtSerialBus) serve PLCs; the Modbus tests and bench/run ask them with
# pymodbus (under /usr/bin/python3) and over socat pty pairs, mbpoll for the README's examples.
BUILD_PACKAGES+=(qt6-serialbus-dev python3-pymodbus mbpoll socat)
# libsystemd's sd_notify tells systemd how the service is doing; systemd gives
# systemd-analyze, which checks the unit (install_check, scripts/package-check).
BUILD_PACKAGES+=(libsystemd-dev systemd)
# The web page's tests drive Debian's chromium headless through chromedriver with
# python3-selenium; a real Prometheus scrapes the program's /metrics in a test.
BUILD_PACKAGES+=(chromium chromium-driver python3-selenium prometheus)
# libmicrohttpd serves the web page and the API, libcrypt checks the users'
# bcrypt hashes; the HTTP tests make users files with htpasswd (apache2-utils)
# and a throwaway certificate with openssl.
BUILD_PACKAGES+=(libmicrohttpd-dev libcrypt-dev apache2-utils)
# The Debian package (scripts/package): dpkg-dev gives dpkg-shlibdeps, which
# works out the package's dependencies from the binaries; CPack finds the
# binaries with file. lintian, desktop-file-utils and systemd (systemd-analyze
# verify, for the unit) check the package (scripts/package-check).
PACKAGE_PACKAGES=(dpkg-dev file)
PACKAGE_CHECK_PACKAGES=(lintian desktop-file-utils systemd)
# Google Benchmark: CI builds the benchmarks (not runs them) so they keep
# building; bench/run installs what running them needs besides.
BENCH_PACKAGES=(libbenchmark-dev)
# stress-ng loads the cores while scripts/stress-test runs the tests.
STRESS_PACKAGES=(stress-ng)

# The cmake arguments of the normal build (build/): Debian's optimisation and
# hardening flags, the ones the package is built with, so that the tests run
# the very binaries the package holds and scripts/package only packs them.
# CMake ignores CPPFLAGS, which carries -D_FORTIFY_SOURCE, so it goes with the
# compiler flags; they are given on every configure so a changed set reaches
# an existing build folder.
normal_build_flags() {
  local cxxflags ldflags
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  ldflags="$(dpkg-buildflags --get LDFLAGS)"
  NORMAL_BUILD_FLAGS=(-DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr
                      "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags")
}
