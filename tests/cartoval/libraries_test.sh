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

# starts_without_gdal COMMAND...: COMMAND runs without loading GDAL or Qt.
starts_without_gdal() {
  local libraries
  libraries=$(loaded_libraries "$@")
  expect_contains "$1 runs" "libsqlite3" "$libraries"
  case "$libraries" in
    *libgdal* | *libQt*) fail "$1 loads GDAL or Qt:"; printf '%s\n' "$libraries" >&2 ;;
  esac
}
starts_without_gdal version list "$DB"
starts_without_gdal diff "$DB" alice.design DEFAULT
starts_without_gdal rows "$DB" --version DEFAULT Poles
starts_without_gdal check "$DB"
starts_without_gdal run "$DB" --version alice.design NoSuchCommand

# import and export load the GDAL plugin, and GDAL with it.
for command in "import $WORK/missing.gpkg" "export $WORK/out.gpkg"; do
  libraries=$(loaded_libraries ${command%% *} "$DB" "${command#* }")
  expect_contains "$command loads the GDAL plugin" "libgdalio_plugin.so" "$libraries"
  expect_contains "$command loads GDAL" "libgdal.so" "$libraries"
done

finish
