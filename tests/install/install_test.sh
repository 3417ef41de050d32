#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks the layout, and starts bin/zorva from there: it
# must load libzorva_app.so from the prefix (never from the build tree) and still be running a
# few seconds later, offscreen, with a private home. Usage: install_test.sh <cmake> <build dir>
set -euo pipefail
cmake_bin=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake_bin" --install "$build" --prefix "$prefix" > "$prefix/install.log"

for f in bin/zorva lib/libzorva_app.so lib/libzorva_native_asr.so; do
  [[ -e "$prefix/$f" ]] || { echo "not installed: $f"; exit 1; }
done

# The program's libraries come from the prefix.
resolved=$(ldd "$prefix/bin/zorva")
if grep -q "not found" <<<"$resolved"; then
  echo "$resolved"
  exit 1
fi
grep -q "$prefix/bin/../lib/libzorva_app.so\|$prefix/lib/libzorva_app.so" <<<"$resolved" || {
  echo "libzorva_app.so is not taken from the prefix:"
  echo "$resolved"
  exit 1
}

# Started offscreen in a private home; it has no options and runs until closed, so "starts" means
# it is still running when stopped. Anything else (a loader error, a crash) fails.
mkdir -p "$prefix/home/.config" "$prefix/home/Downloads"
set +e
env -i PATH="$PATH" HOME="$prefix/home" XDG_CONFIG_HOME="$prefix/home/.config" \
  XDG_RUNTIME_DIR="$prefix/home" QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 5 "$prefix/bin/zorva" > "$prefix/run.log" 2>&1
status=$?
set -e
if [[ $status -ne 124 ]]; then
  echo "bin/zorva ended with status $status before it was stopped:"
  cat "$prefix/run.log"
  exit 1
fi
echo "installed and started from $prefix"
