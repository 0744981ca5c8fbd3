# Sourced by the benchmark scripts. ram_temp_dir NAME FALLBACK prints a
# private folder for the carver's temporary files, made mode 0700: on the RAM
# file system the application uses ($XDG_RUNTIME_DIR), else /dev/shm, else
# FALLBACK.
ram_temp_dir() {
  local dir
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
    dir=$XDG_RUNTIME_DIR/$1
  elif [ -d /dev/shm ]; then
    dir=/dev/shm/$1-$(id -u)
  else
    dir=$2
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  printf '%s\n' "$dir"
}
