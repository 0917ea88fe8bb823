# Installs the Debian packages named as arguments that are not installed yet.
# Sourced by run.sh, test.sh and .ci/run.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# Lets apt install 32-bit packages (wine32:i386); idempotent.
ensure_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
}

# What the plain build and its tests need.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libsqlite3-dev rapidjson-dev libtomlplusplus-dev libssl-dev libargon2-dev libcivetweb-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libgmp-dev)

# Runs a command with its output kept aside; shows it only when the command
# fails (a build's compiler errors, say), and passes the failure on.
quietly() {
  local log status=0
  log="$(mktemp)"
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" -ne 0 ] && cat "$log"
  rm -f "$log"
  return "$status"
}
