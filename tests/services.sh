# The real servers the tests talk to, each private to this run: their configuration,
# sockets, spool and output live in one temporary folder, and they are stopped by process
# id. Nothing of the machine's own sound or print servers is used or changed. Sourced by
# scripts/test and the test sessions; set `trap stop_services EXIT` before the first
# start_*, which makes the folder.

SERVICES_DIR=
SERVICES_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SERVICE_PIDS=()
SERVICE_NAMES=()
# The null sink's module arguments (tests/null-sink), as a list.
read -r -a NULL_SINK < <(grep -v '^#' "$SERVICES_SOURCE/null-sink")

# Makes the run's folder on first use. The print server's filters run as its own user,
# so they must be able to pass through it.
make_services_dir() {
    if [ -z "$SERVICES_DIR" ]; then
        SERVICES_DIR=$(mktemp -d /tmp/velmora-services.XXXXXX)
        chmod 755 "$SERVICES_DIR"
    fi
}

# wait_until SECONDS PID WHAT COMMAND...: polls COMMAND until it succeeds; fails with a
# message when server PID has ended or SECONDS have passed.
wait_until() {
    local seconds=$1 pid=$2 what=$3
    shift 3
    local tries=$((seconds * 10))
    while ! "$@" >/dev/null 2>&1; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "The $what ended while starting." >&2
            return 1
        fi
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            echo "The $what did not start within $seconds seconds." >&2
            return 1
        fi
        sleep 0.1
    done
}

# Stops every server started here, the last started first, each given 10 seconds to end
# before it is killed, and removes the run's folder.
stop_services() {
    local i pid
    for ((i = ${#SERVICE_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${SERVICE_PIDS[$i]}
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "The ${SERVICE_NAMES[$i]} (process $pid) did not end within 10 seconds; killing it." >&2
            kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    SERVICE_PIDS=()
    SERVICE_NAMES=()
    if [ -n "$SERVICES_DIR" ]; then
        rm -rf "$SERVICES_DIR"
        SERVICES_DIR=
    fi
}

# show_log WHAT FILE: a server's log after it failed to start.
show_log() {
    echo "$1:" >&2
    cat "$2" >&2 2>/dev/null || true
}

# start_service NAME LOG COMMAND...: runs a server in the background, noted to be stopped.
# Should this shell be killed outright, the server is killed with it.
start_service() {
    local name=$1 log=$2
    shift 2
    setpriv --pdeathsig KILL -- "$@" >"$log" 2>&1 &
    SERVICE_PIDS+=($!)
    SERVICE_NAMES+=("$name")
}

# A PulseAudio server whose only sink is the null sink "velmora_null" (tests/null-sink).
# Exports PULSE_SERVER for the tests and the program.
start_sound_server() {
    make_services_dir
    local dir=$SERVICES_DIR/pulse
    mkdir -p "$dir/home" "$dir/run"
    chmod 700 "$dir/run"
    start_service "sound server" "$dir/log" env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
        --load="module-null-sink ${NULL_SINK[*]} norewinds=1"
    export PULSE_SERVER=unix:$dir/native
    wait_until 10 "${SERVICE_PIDS[-1]}" "sound server" pactl info || { show_log "The sound server's log" "$dir/log"; return 1; }
}

# PipeWire, WirePlumber and PipeWire's PulseAudio service, as Debian's desktops run them,
# in place of PulseAudio: the same null sink "velmora_null" in the engine's format, made
# the default, and the graph clocked at the engine's rate (tests/pipewire), so that the
# monitor records exactly the samples the program played. They have the run's own HOME,
# runtime folder and session bus, and see none of the machine's sound devices. Exports
# PULSE_SERVER like start_sound_server.
start_pipewire_server() {
    make_services_dir
    local dir=$SERVICES_DIR/pipewire
    mkdir -p "$dir/home" "$dir/run"
    chmod 700 "$dir/run"
    local session=(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u XDG_STATE_HOME
        -u PIPEWIRE_RUNTIME_DIR -u PIPEWIRE_REMOTE -u PULSE_RUNTIME_PATH
        HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$SERVICES_SOURCE/pipewire"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus")
    start_service "session bus" "$dir/bus.log" "${session[@]}" dbus-daemon --session --nofork \
        --nopidfile --address="unix:path=$dir/bus"
    wait_until 10 "${SERVICE_PIDS[-1]}" "session bus" test -S "$dir/bus" ||
        { show_log "The session bus's log" "$dir/bus.log"; return 1; }
    start_service "PipeWire" "$dir/pipewire.log" "${session[@]}" pipewire
    wait_until 10 "${SERVICE_PIDS[-1]}" "PipeWire" test -S "$dir/run/pipewire-0" ||
        { show_log "PipeWire's log" "$dir/pipewire.log"; return 1; }
    start_service "WirePlumber" "$dir/wireplumber.log" "${session[@]}" wireplumber
    local wireplumber=${SERVICE_PIDS[-1]}
    start_service "PipeWire's PulseAudio service" "$dir/pipewire-pulse.log" "${session[@]}" \
        pipewire-pulse
    export PULSE_SERVER=unix:$dir/run/pulse/native
    wait_until 10 "${SERVICE_PIDS[-1]}" "PipeWire's PulseAudio service" \
        bash -c 'pactl info | grep -q "on PipeWire"' ||
        { show_log "Its log" "$dir/pipewire-pulse.log"; return 1; }
    # Answering, the service may still refuse the sink for a moment ("Not supported"), and
    # the sink loaded, to make it the default until it has it.
    wait_until 10 "${SERVICE_PIDS[-1]}" "PipeWire's PulseAudio service" \
        pactl load-module module-null-sink "${NULL_SINK[@]}" &&
        wait_until 10 "${SERVICE_PIDS[-1]}" "PipeWire's PulseAudio service" \
            pactl set-default-sink velmora_null ||
        { echo "The null sink could not be made on PipeWire." >&2; return 1; }
    # WirePlumber makes the choice the default once it runs.
    wait_until 10 "$wireplumber" "WirePlumber" \
        bash -c '[ "$(pactl get-default-sink)" = velmora_null ]' ||
        { show_log "WirePlumber's log" "$dir/wireplumber.log"; return 1; }
}

# Whether the print server in CUPS_SERVER answers; `lpstat -r` succeeds either way.
print_server_running() {
    LC_ALL=C lpstat -r 2>/dev/null | grep -qx "scheduler is running"
}

# A CUPS server with its own configuration, spool and logs, reached only through its own
# socket (exported as CUPS_SERVER) and holding one queue, "PDF", its default printer. The
# queue writes each job, a PDF between PJL lines, to $VELMORA_PDF_DIR/job.pdf, replacing
# the one before; a job is done once `lpstat -W completed -o` lists it.
start_print_server() {
    make_services_dir
    local dir=$SERVICES_DIR/cups
    mkdir -p "$dir/etc/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/out" \
        "$dir/ssl"
    cat >"$dir/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerKeychain $dir/ssl
Printcap $dir/printcap
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
FileDevice Yes
EOF
    cat >"$dir/cupsd.conf" <<EOF
Listen $dir/cups.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    chmod 755 "$dir" "$dir/out"
    start_service "print server" "$dir/log/cupsd.out" cupsd -f -c "$dir/cupsd.conf" \
        -s "$dir/cups-files.conf"
    export CUPS_SERVER=$dir/cups.sock
    # The user's own choice of printer must not win over the server's default.
    unset PRINTER LPDEST
    wait_until 10 "${SERVICE_PIDS[-1]}" "print server" print_server_running || {
        show_log "The print server's error log" "$dir/log/error_log"
        show_log "The print server's output" "$dir/log/cupsd.out"
        return 1
    }
    # lpadmin warns that printer drivers are deprecated; its output is shown only when it fails.
    local out
    out=$(lpadmin -p PDF -E -v "file://$dir/out/job.pdf" \
        -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd 2>&1 && lpadmin -d PDF 2>&1) || {
        echo "The print server's queue could not be made: $out" >&2
        return 1
    }
    export VELMORA_PDF_DIR=$dir/out
}
