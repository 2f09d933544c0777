# The real servers the tests talk to, each private to this run and stopped by its
# process id. Sourced by scripts/test.

SERVICES_DIR=$(mktemp -d /tmp/velmora-services.XXXXXX)
SERVICE_PIDS=()
PRINT_QUEUE=

stop_services() {
    if [ -n "$PRINT_QUEUE" ]; then
        lpadmin -x "$PRINT_QUEUE" 2>/dev/null || true
    fi
    for pid in "${SERVICE_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${SERVICE_PIDS[@]}"; do
        while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    done
    rm -rf "$SERVICES_DIR"
}

# A PulseAudio server whose only sink is the null sink "velmora_null"; the tests
# record its monitor. Exports PULSE_SERVER for the tests and the program under test.
start_sound_server() {
    local dir=$SERVICES_DIR/pulse
    mkdir -p "$dir/home" "$dir/run"
    chmod 700 "$dir/run"
    HOME=$dir/home XDG_RUNTIME_DIR=$dir/run pulseaudio -n --daemonize=no \
        --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$dir/log" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
        --load="module-null-sink sink_name=velmora_null norewinds=1" &
    SERVICE_PIDS+=($!)
    export PULSE_SERVER=unix:$dir/native
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "The sound server did not start:" >&2
    cat "$dir/log" >&2 || true
    return 1
}

# A CUPS server with the cups-pdf queue "PDF" as the default printer. It uses the
# system's configuration, so it needs root and no other cupsd running. The PDFs land
# in the cups-pdf output folder of the submitting user ($HOME/PDF); the job is done
# once `lpstat -W completed -o` lists it. Exports VELMORA_PDF_DIR for the tests.
start_print_server() {
    if pgrep -x cupsd >/dev/null; then
        echo "A cupsd is already running; the print test uses it." >&2
    else
        setsid cupsd -f >"$SERVICES_DIR/cupsd.log" 2>&1 &
        SERVICE_PIDS+=($!)
    fi
    local ready=
    for _ in $(seq 100); do
        lpstat -r >/dev/null 2>&1 && { ready=1; break; }
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        echo "The print server did not start:" >&2
        cat "$SERVICES_DIR/cupsd.log" >&2 || true
        return 1
    fi
    lpadmin -p PDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd \
        -o pdftops-renderer-default=pdftocairo
    PRINT_QUEUE=PDF
    lpadmin -d PDF
    export VELMORA_PDF_DIR=$HOME/PDF
}
