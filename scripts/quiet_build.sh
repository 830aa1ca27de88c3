# Sourced by the run scripts: quiet_build BUILD_DIR WHAT TARGET... configures
# BUILD_DIR and builds the targets with the build's whole output going to
# BUILD_DIR/run-build.log, shown only when the build fails. It says
# "Building WHAT in BUILD_DIR..." only when there is something to build (at
# once for a first configuration, else at the build's first step), and shows
# the build's "[ 42%] ..." lines, each over the last on one line, only when
# standard error is a terminal: a pipe gets no progress codes.

# The build's output on stdin; the message and progress on stderr.
quiet_build_progress() {
  local what=$1 build=$2 said=$3 line
  local on_terminal=false
  [ -t 2 ] && on_terminal=true
  while IFS= read -r line; do
    case $line in
      # make's up-to-date lines, ninja's glob re-check, and the steps of the
      # Windows build's own project, which run every time
      *"Built target"* | "[0/"* | *"Performing build step for"* | *"No install step for"* | *"Completed '"*) ;;
      "["*"]"*)
        if [ "$said" = false ]; then
          echo "Building $what in $build..." >&2
          said=true
        fi
        if $on_terminal; then printf '\r%.76s\033[K' "$line" >&2; fi
        ;;
    esac
  done
  if $on_terminal && [ "$said" = true ]; then printf '\r\033[K' >&2; fi
  return 0
}

quiet_build() {
  local build=$1 what=$2
  shift 2
  local log=$build/run-build.log said=false
  mkdir -p "$build"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "Building $what in $build (a first build takes a minute or so)..." >&2
    said=true
  fi
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$build" -j "$(nproc)" --target "$@"; } 2>&1 | tee "$log" |
       quiet_build_progress "$what" "$build" "$said"; then
    tail -n 40 "$log"
    echo "The build failed; its whole output is in $log" >&2
    exit 1
  fi
}
