#!/bin/sh
# Runs a test command on a private D-Bus session bus with its own home and
# XDG folders, so that it never touches the user's keyring, files or display.
#
#   run_in_private_session.sh --keyring COMMAND...     with an unlocked GNOME Keyring
#   run_in_private_session.sh --no-keyring COMMAND...  with no keyring at all
#
# The bus has no service files: nothing can be started on demand, so "no
# keyring" stays true, and a locked keyring cannot open an unlock prompt.
# The command learns which case it runs in from NUVRA_TEST_KEYRING.
set -eu

mode=$1
shift

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/home" "$root/data" "$root/config" "$root/cache"
mkdir -m 0700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

cat >"$root/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

case $mode in
  --keyring)
    export NUVRA_TEST_KEYRING=unlocked
    dbus-run-session --config-file="$root/bus.conf" -- sh -c '
      printf %s nuvra-test-password |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
      keyring=$!
      trap "kill \$keyring 2>/dev/null" EXIT
      # Tests start only once the keyring holds its bus name.
      tries=0
      until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
          grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then echo "the test keyring did not start" >&2; exit 1; fi
        sleep 0.05
      done
      "$@"' sh "$@"
    ;;
  --no-keyring)
    export NUVRA_TEST_KEYRING=none
    dbus-run-session --config-file="$root/bus.conf" -- "$@"
    ;;
  *)
    echo "usage: $0 --keyring|--no-keyring COMMAND..." >&2
    exit 2
    ;;
esac
