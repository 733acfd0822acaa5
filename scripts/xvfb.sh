# Sourced by the run and test scripts: when there is no display, starts Xvfb on
# a free display number and stops that same server (by its PID) on exit.
# -noreset keeps the server alive while tests terminate and restart GLFW.
slv_start_xvfb() {
    [[ -n "${DISPLAY:-}" ]] && return 0
    local n
    for n in $(seq 99 160); do
        [[ -e /tmp/.X${n}-lock || -e /tmp/.X11-unix/X${n} ]] && continue
        Xvfb ":${n}" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
        SLV_XVFB_PID=$!
        local tries
        for tries in $(seq 1 100); do
            [[ -e /tmp/.X11-unix/X${n} ]] && break
            kill -0 "$SLV_XVFB_PID" 2>/dev/null || break
            sleep 0.05
        done
        if [[ -e /tmp/.X11-unix/X${n} ]]; then
            export DISPLAY=":${n}"
            trap 'kill "$SLV_XVFB_PID" 2>/dev/null || true' EXIT
            return 0
        fi
    done
    echo "Could not start Xvfb" >&2
    return 1
}
