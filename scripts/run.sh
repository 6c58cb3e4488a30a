#!/usr/bin/env bash
# Starts the server of a build on a world and says how it ended (make run does this).
# Usage: scripts/run.sh BUILD_DIR [WORLD [SERVER_ARGUMENTS...]]
#   WORLD empty: the bundled sample world, from BUILD_DIR/bin, where the build puts it.
#   WORLD a world script (.xcs): the world gets a program directory of its own,
#     BUILD_DIR/worlds/<name>/, with a copy of the server. The world script becomes server.xc
#     there, and every other .xcs file beside it becomes a module of the same name (door.xcs
#     becomes door.xc, which entities name as their modules). <name> is the script's name, or
#     its directory's name when the script is called server.xcs.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: scripts/run.sh BUILD_DIR [WORLD [SERVER_ARGUMENTS...]]" >&2
  exit 2
fi
build=$1
world=${2:-}
shift $(( $# < 2 ? $# : 2 ))

# Assembles source into module; xcasm names the file, line and column of an error.
assemble() {
  if ! "$build/bin/xcasm" "$1" -o "$2"; then
    echo "Nothing was started: $1 has an error at the line and column shown above."
    exit 1
  fi
}

if [ -z "$world" ]; then
  directory=$build/bin
  echo "Starting the Kestrane server on the sample world in $directory (Ctrl+C stops it)."
else
  case "$world" in
    *.xcs) ;;
    *) echo "WORLD must name a world script ending in .xcs, not '$world'."; exit 1 ;;
  esac
  if [ ! -f "$world" ]; then
    echo "The world script $world does not exist."
    exit 1
  fi
  source_directory=$(cd "$(dirname "$world")" && pwd)
  name=$(basename "$world" .xcs)
  [ "$name" = server ] && name=$(basename "$source_directory")
  directory=$build/worlds/$name
  mkdir -p "$directory" || exit 1
  assemble "$world" "$directory/server.xc"
  for module in "$source_directory"/*.xcs; do
    [ "$module" -ef "$world" ] && continue
    module_name=$(basename "$module" .xcs)
    if [ "$module_name" = server ]; then
      echo "Leaving out $module: the world's server script is $world."
      continue
    fi
    assemble "$module" "$directory/$module_name.xc"
  done
  # A copy, not a link: the server finds its program directory from its own executable's
  # path, which a symbolic link would resolve to the build's.
  cp -f "$build/bin/kestrane-server" "$directory/" || exit 1
  echo "Starting the Kestrane server on $world in $directory (Ctrl+C stops it)."
fi

# The shell waits out Ctrl+C (the server handles it and shuts down) so that it can say how the
# server ended.
trap : INT TERM
(cd "$directory" && exec ./kestrane-server "$@")
code=$?
case $code in
  0) echo "The server stopped normally (exit code 0).";;
  1) if [ -z "$world" ]; then
       echo "The server could not load its world script $directory/server.xc (see above)." \
            "It is assembled from worlds/sample/server.xcs; to rebuild it, remove" \
            "$directory/server.xc and run make run again."
     else
       echo "The server could not load $directory/server.xc, assembled from $world (see above)."
     fi;;
  *) echo "The server ended with exit code $code.";;
esac
exit $code
