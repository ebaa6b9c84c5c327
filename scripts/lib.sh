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
BUILD_PACKAGES=(cmake g++ make qt6-base-dev qt6-serialport-dev libgl-dev fonts-dejavu-core gcc-avr avr-libc)
# simavr runs the firmware in the emulator runner (tools/avr-emu) for its tests.
BUILD_PACKAGES+=(simavr libsimavr-dev libsimavrparts1 libelf-dev)
# libmosquitto publishes the weights to an MQTT broker; the mosquitto broker and its
# clients, and openssl for a test CA, serve the tests that run a real broker.
BUILD_PACKAGES+=(libmosquitto-dev mosquitto mosquitto-clients openssl pkg-config)
# Qt's Modbus servers (QtSerialBus) serve PLCs; the Modbus tests and bench/run ask them with
# pymodbus (under /usr/bin/python3) and over socat pty pairs, mbpoll for the README's examples.
BUILD_PACKAGES+=(qt6-serialbus-dev python3-pymodbus mbpoll socat)
# The Debian package (scripts/package): dpkg-dev gives dpkg-shlibdeps, which
# works out the package's dependencies from the binaries, and dpkg-buildflags;
# CPack finds the binaries with file. lintian and desktop-file-utils check the
# package (scripts/package-check).
PACKAGE_PACKAGES=(dpkg-dev file)
PACKAGE_CHECK_PACKAGES=(lintian desktop-file-utils)
