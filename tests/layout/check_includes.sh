#!/usr/bin/env bash
# Fails when a file includes a header of a floor above its own: prints every offending include.
# Usage: check_includes.sh <source root>
set -u
root="${1:-.}"
cd "$root" || exit 2

# folder | include prefixes it must not use
rules=(
  "platform/|foundation/ mathlib/ modules/ datamodel/ serializers/ elements/ importers/ appframework/ utils/ studio/"
  "foundation/|modules/ datamodel/ serializers/ elements/ importers/ appframework/ utils/ studio/"
  "mathlib/|modules/ datamodel/ serializers/ elements/ importers/ appframework/ utils/ studio/"
  "datamodel/|serializers/ elements/ importers/ appframework/ utils/"
  "serializers/|elements/ importers/ appframework/ utils/"
  "elements/|importers/ appframework/ utils/"
  "elements/geometry/|elements/anim/ elements/rig/ elements/logedit/ elements/scene/ elements/make/"
  "elements/operators/|elements/anim/ elements/rig/ elements/logedit/ elements/scene/ elements/make/"
  "elements/anim/|elements/rig/ elements/logedit/ elements/scene/ elements/make/"
  "elements/logedit/|elements/rig/ elements/scene/ elements/make/"
  "elements/scene/|elements/rig/ elements/logedit/ elements/make/"
  "elements/rig/|elements/logedit/ elements/make/"
  "serializers/encodings/|serializers/updaters/ serializers/kvimport/"
  "serializers/updaters/|serializers/kvimport/"
)

status=0
for rule in "${rules[@]}"; do
  folder="${rule%%|*}"
  [ -d "$folder" ] || continue
  for prefix in ${rule#*|}; do
    hits=$(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]${prefix}" "$folder")
    if [ -n "$hits" ]; then
      printf '%s must not include %s:\n%s\n' "$folder" "$prefix" "$hits"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "No file includes a higher floor."
exit $status
