# Sourced by the scripts that run apt-get: one way to call it, as root or
# through sudo, never asking questions, and waiting for the package
# manager's locks while another apt or an unattended upgrade holds them
# (apt otherwise gives up at once, and a script fails half-way through).
# KEVALO_APT_LOCK_WAIT: seconds to wait for a lock (600 unless set).

apt_get() {
  local wait=${KEVALO_APT_LOCK_WAIT:-600}
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  if [[ "${1:-}" != update ]]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$wait" "$@"
    return
  fi
  # The lists' lock of `update` is not one that DPkg::Lock::Timeout waits
  # for: while apt names a lock as taken, try again, to the same deadline.
  local deadline=$((SECONDS + wait)) errors status
  errors=$(mktemp)
  while :; do
    status=0
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
      apt-get -o DPkg::Lock::Timeout="$wait" "$@" 2>"$errors" || status=$?
    cat "$errors" >&2
    if [[ $status -eq 0 ]] || ! grep -q 'Could not get lock' "$errors" ||
       ((SECONDS >= deadline)); then
      rm -f "$errors"
      return $status
    fi
    sleep 5
  done
}
