# Sourced by run.sh and test.sh: starts a private X server (640x576, 16 bits)
# for the system's own windows and exports its display as DISPLAY.
# The user's own display, if any, is kept in DEVICE_DISPLAY. XVFB_LOG names a
# file for the server's own messages (refused clients and the like).
start_private_x() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then
      # A session of its own: Ctrl-C in the terminal reaches the player, which
      # shuts down in order, and not its X server, which goes after it.
      setsid Xvfb ":$n" -screen 0 640x576x16 -nolisten tcp >"${XVFB_LOG:-/dev/null}" 2>&1 &
      PRIVATE_X_PID=$!
      local i
      for i in $(seq 1 100); do
        [ -e /tmp/.X11-unix/X$n ] && break
        sleep 0.05
      done
      # The socket comes before the server takes clients: wait until it answers.
      if [ -e /tmp/.X11-unix/X$n ] && command -v xdpyinfo >/dev/null; then
        for i in $(seq 1 100); do
          xdpyinfo -display ":$n" >/dev/null 2>&1 && break
          sleep 0.05
        done
      fi
      if [ -e /tmp/.X11-unix/X$n ]; then
        export DEVICE_DISPLAY="${DEVICE_DISPLAY-${DISPLAY-}}"
        export DISPLAY=":$n"
        trap 'kill $PRIVATE_X_PID 2>/dev/null || true' EXIT
        return 0
      fi
      kill $PRIVATE_X_PID 2>/dev/null || true
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}
