#!/usr/bin/env bash
# Only import and export load GDAL: every other command starts without it (and
# without Qt), so that it starts at once.
source "$(dirname "$0")/lib.sh"
make_network_db

# loaded_libraries COMMAND...: the shared libraries the dynamic loader opened
# while cartoval ran COMMAND, whatever COMMAND's outcome.
loaded_libraries() {
  LD_DEBUG=files LD_DEBUG_OUTPUT="$WORK/ld" cv "$@" >/dev/null 2>&1 || true
  cat "$WORK"/ld.* | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u
  rm -f "$WORK"/ld.*
}

for command in "version list $DB" "diff $DB alice.design DEFAULT" "rows $DB --version DEFAULT Poles" \
               "check $DB" "run $DB --version alice.design NoSuchCommand"; do
  libraries=$(loaded_libraries $command)
  expect_contains "$command runs" "libsqlite3" "$libraries"
  case "$libraries" in
    *libgdal* | *libQt*) fail "$command loads GDAL or Qt:"; printf '%s\n' "$libraries" >&2 ;;
  esac
done

# import and export load the GDAL plugin, and GDAL with it.
for command in "import $DB $WORK/missing.gpkg" "export $DB $WORK/out.gpkg"; do
  libraries=$(loaded_libraries $command)
  expect_contains "$command loads the GDAL plugin" "libgdalio_plugin.so" "$libraries"
  expect_contains "$command loads GDAL" "libgdal.so" "$libraries"
done

finish
