# shellcheck shell=bash disable=SC2154
# The stages from a checkout to a running program, shared by scripts/run and
# scripts/test. Each stage that has work to do says so in one line, with
# how long it takes on a first run; what the tools themselves print (apt,
# npm, CMake, the compiler) goes to a log file in the build folder, whose
# last lines and name are shown when the stage fails.
#
# Sourced with `prog` (the name the lines start with) and `build_dir` set,
# from the top of the checkout.

say() { echo "$prog: $*" >&2; }

logs_dir() { echo "$build_dir/logs"; }

# run_logged NAME COMMAND...: the command's output goes to NAME.log.
run_logged() {
  local name=$1
  shift
  mkdir -p "$(logs_dir)"
  "$@" >"$(logs_dir)/$name.log" 2>&1
}

# tell_log NAME [PATTERN]: the end of NAME.log (from the first line matching
# PATTERN when there is one), indented, and where the whole of it is.
tell_log() {
  local log
  log="$(logs_dir)/$1.log"
  if [ -n "${2:-}" ] && grep -q -- "$2" "$log" 2>/dev/null; then
    sed -n "/$2/,\$p" "$log" | head -n 40 | sed 's/^/    /' >&2
  else
    tail -n 25 "$log" 2>/dev/null | sed 's/^/    /' >&2
  fi
  say "the whole output is in $log"
}

# The Debian packages (scripts/install-deps), when some are missing. apt
# names only the project's own packages here; what they need in turn comes
# with them (some 800 on a fresh Debian 12). apt's own progress is counted:
# in place on a terminal, else a line at each tenth of a phase and at least
# one a minute, so a long install shows that it is alive.
stage_debian_packages() {
  local missing
  missing=$(scripts/install-deps --missing)
  if [ -z "$missing" ]; then
    return 0
  fi
  local log
  log="$(logs_dir)/apt.log"
  mkdir -p "$(logs_dir)"
  say "installing $(wc -w <<<"$missing") Debian packages and what they need (first run: about 10 minutes; apt's output goes to $log)"
  local status=0
  # The pipeline fails with install-deps (pipefail): the reader never does.
  VORLEN_APT_STATUS_FD=3 scripts/install-deps 3>&1 >"$log" 2>&1 | show_apt_progress || status=$?
  if [ "$status" -ne 0 ]; then
    say "installing the Debian packages failed:"
    tell_log apt
    say "Run scripts/$prog as root, with apt able to reach the Debian archive; it installs only what is missing."
    return 1
  fi
}

# Reads apt's status lines ("dlstatus:…:PERCENT:…" while it downloads,
# "pmstatus:…:PERCENT:…" while it unpacks and sets up) and shows how far
# each phase is.
show_apt_progress() {
  local line phase shown_phase= percent tenth shown=-1 said_at=$SECONDS on_terminal=false
  if [ -t 2 ]; then
    on_terminal=true
  fi
  while IFS= read -r line; do
    [[ $line =~ ^(dl|pm)status:.*:([0-9]+)(\.[0-9]+)?: ]] || continue
    if [ "${BASH_REMATCH[1]}" = dl ]; then
      phase=downloading
    else
      phase=installing
    fi
    percent=${BASH_REMATCH[2]}
    if $on_terminal; then
      printf '\r%s: Debian packages: %s, %d %% ' "$prog" "$phase" "$percent" >&2
      shown=0
      continue
    fi
    tenth=$((percent / 10))
    if [ "$phase" != "$shown_phase" ] || [ "$tenth" -gt "$shown" ] || [ $((SECONDS - said_at)) -ge 60 ]; then
      shown_phase=$phase
      shown=$tenth
      said_at=$SECONDS
      say "Debian packages: $phase, $percent %"
    fi
  done
  if $on_terminal && [ "$shown" -ge 0 ]; then
    echo >&2
  fi
}

# The local cluster's npm packages, pinned in tests/package-lock.json:
# installed again only when the lock file changed.
stage_npm_packages() {
  if [ -f tests/node_modules/.package-lock.json ] &&
    ! [ tests/package-lock.json -nt tests/node_modules/.package-lock.json ]; then
    return 0
  fi
  say "installing the local cluster's npm packages (first run: about 40 seconds)"
  if ! run_logged npm env -C tests npm ci --no-audit --no-fund --no-update-notifier; then
    say "installing the local cluster's npm packages failed:"
    tell_log npm
    say "Check that npm can reach its registry, then run scripts/$prog again."
    return 1
  fi
}

# stage_configure [CMAKE OPTION]...: configures the build folder when it is
# new or options are given (CMake itself configures again when its files
# change).
stage_configure() {
  if [ -f "$build_dir/build.ninja" ] && [ $# -eq 0 ]; then
    return 0
  fi
  say "configuring the build in $build_dir (first run: about 20 seconds)"
  if ! run_logged configure cmake -S . -B "$build_dir" -G Ninja "$@"; then
    say "configuring the build failed:"
    tell_log configure
    return 1
  fi
}

# stage_build WHAT FIRST_RUN [TARGET]...: builds the targets (everything
# without any), counting the steps as they are done: in place on a
# terminal, else a line every tenth of the way.
stage_build() {
  local what=$1 first_run=$2
  shift 2
  local targets=()
  if [ $# -gt 0 ]; then
    targets=(--target "$@")
  fi
  mkdir -p "$(logs_dir)"
  local log status=0
  log="$(logs_dir)/build.log"
  : >"$log"
  cmake --build "$build_dir" "${targets[@]}" 2>&1 |
    show_build_progress "$log" "building $what (first run: $first_run)" || status=$?
  if [ "$status" -ne 0 ]; then
    say "the build failed:"
    tell_log build '^FAILED:'
    return 1
  fi
}

# Reads the build's output into the log and shows Ninja's step count,
# after HEADER at the first step: a build with nothing to do (Ninja's step
# 0 only looks at what to do) says nothing.
show_build_progress() {
  local log=$1 header=$2 line shown=-1 tenth on_terminal=false
  if [ -t 2 ]; then
    on_terminal=true
  fi
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    # Ninja's "[0/N]" line only says it is looking at what to do.
    if [[ $line =~ ^\[([1-9][0-9]*)/([0-9]+)\] ]]; then
      local step=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      if [ -n "$header" ]; then
        say "$header"
        header=
      fi
      if $on_terminal; then
        printf '\r%s: building: step %d of %d ' "$prog" "$step" "$total" >&2
        shown=0
      else
        tenth=$((step * 10 / total))
        if [ "$tenth" -gt "$shown" ]; then
          shown=$tenth
          say "building: step $step of $total"
        fi
      fi
    fi
  done
  if $on_terminal && [ "$shown" -ge 0 ]; then
    echo >&2
  fi
}
