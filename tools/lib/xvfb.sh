# Sourced by run.sh and test.sh: starts a private X server (640x576, 16 bits)
# for the system's own windows and exports its display as DISPLAY.
# The user's own display, if any, is kept in DEVICE_DISPLAY. XVFB_LOG names a
# file for the server's own messages (refused clients and the like);
# XVFB_WAIT_S how long to wait for the server to take clients (default 120 s).
#
# The server picks a free display number itself (-displayfd) and writes it
# once it takes clients, so runs that start servers at the same time never
# pick the same number and nothing connects before the server is ready.
# -noreset: by default the server resets whenever its last client leaves and
# drops every connection still being set up while it does, so a test starting
# just as another ends was refused ("cannot open the display") with nothing in
# the server's log.
start_private_x() {
  local wait_s="${XVFB_WAIT_S:-120}" log="${XVFB_LOG:-/dev/null}"
  local dir fd number="" part i
  if ! command -v Xvfb >/dev/null; then
    echo "could not start the test display: Xvfb is not installed (tools/setup.sh installs it)" >&2
    return 1
  fi
  dir=$(mktemp -d)
  mkfifo "$dir/number"
  # Read and write, so that opening it does not wait for the other end.
  exec {fd}<>"$dir/number"
  rm -rf "$dir"
  # A session of its own: Ctrl-C in the terminal reaches the player, which
  # shuts down in order, and not its X server, which goes after it.
  setsid Xvfb -displayfd "$fd" -screen 0 640x576x16 -nolisten tcp -noreset >"$log" 2>&1 &
  PRIVATE_X_PID=$!
  for ((i = 0; i < wait_s * 5; ++i)); do
    # Say what the start waits for: the server may be slow to take clients on
    # a busy machine, and nothing else shows meanwhile.
    if ((i == 25)); then
      echo "waiting for the private X server (Xvfb, process $PRIVATE_X_PID) to take clients: up to $wait_s s" >&2
    fi
    part=""
    if read -r -t 0.2 -u "$fd" part; then
      number+="$part"
      break
    fi
    number+="$part"
    kill -0 "$PRIVATE_X_PID" 2>/dev/null || break
  done
  exec {fd}<&-
  if [[ "$number" =~ ^[0-9]+$ ]] && kill -0 "$PRIVATE_X_PID" 2>/dev/null; then
    ((i < 25)) || echo "the private X server takes clients on :$number" >&2
    export DEVICE_DISPLAY="${DEVICE_DISPLAY-${DISPLAY-}}"
    export DISPLAY=":$number"
    trap 'kill $PRIVATE_X_PID 2>/dev/null || true' EXIT
    return 0
  fi
  if kill "$PRIVATE_X_PID" 2>/dev/null; then
    echo "could not start the test display: Xvfb took no clients within $wait_s s" >&2
  else
    echo "could not start the test display: Xvfb ended before it took clients" >&2
  fi
  if [ "$log" != /dev/null ] && [ -s "$log" ]; then
    echo "--- its log ($log), last lines:" >&2
    tail -n 20 "$log" >&2
  fi
  return 1
}
