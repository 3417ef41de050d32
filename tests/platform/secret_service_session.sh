#!/bin/sh
# Runs a test program inside a private D-Bus session whose Secret Service is a fresh
# gnome-keyring-daemon, with HOME and the XDG folders inside a new test folder (named to the
# program in ZORVA_SECRETS_TEST_DIR) and no display, so nothing can prompt and nothing of the
# user's own keyring is touched. The folder is removed afterwards.
#
#   secret_service_session.sh [--no-keyring] program [arguments]
#
# With --no-keyring the session has no Secret Service at all and starts none on demand (the
# program brings its own).
set -eu

keyring=yes
if [ "${1:-}" = "--no-keyring" ]; then
  keyring=no
  shift
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/zorva-secrets.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -p "$dir/data" "$dir/config" "$dir/cache" "$dir/runtime"
chmod 700 "$dir/runtime"

export HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache"
export XDG_RUNTIME_DIR="$dir/runtime" ZORVA_SECRETS_TEST_DIR="$dir"
# No display (a keyring that wants a password would prompt) and no desktop that would make
# QtKeychain pick another wallet than the Secret Service.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION

status=0
if [ "$keyring" = yes ]; then
  # The login keyring is created with this password and unlocked; an empty one would leave the
  # daemon without a login keyring, asking for one through a prompt.
  dbus-run-session -- sh -c '
    printf %s "zorva-test-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@" || status=$?
else
  # A session bus without service folders: a name nobody owns fails at once.
  cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-run-session --config-file="$dir/session.conf" -- "$@" || status=$?
fi
exit "$status"
