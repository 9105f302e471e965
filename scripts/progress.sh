# Phases that say what they do, for scripts a person watches (sourced by setup.sh, demo.sh, test.sh):
#   phase NAME          prints "== NAME" and starts its clock
#   phase_done          prints "== NAME: done in N s"
#   talk [--every S] CMD...
#                       runs CMD, copying its output lines as they come (with --every, at most one line every S
#                       seconds: the latest, such as a build's step counter), and after 10 seconds without a line
#                       says that it is still running; the whole output is kept, and when CMD fails its last lines
#                       are printed, so that an error ends with the failing step's own words. Returns CMD's status.
progress_phase_name=""
progress_phase_start=0

phase() {
    progress_phase_name=$1
    progress_phase_start=$SECONDS
    echo "== $1"
}

phase_done() {
    echo "== $progress_phase_name: done in $((SECONDS - progress_phase_start)) s"
}

talk() {
    local every=0
    if [ "${1:-}" = --every ]; then
        every=$2
        shift 2
    fi
    local log status_file start=$SECONDS last_print=$SECONDS pending="" line code
    log=$(mktemp)
    status_file=$(mktemp)
    { "$@" 2>&1 </dev/null; echo $? >"$status_file"; } | while true; do
        # (as a condition, so that a caller's `set -e` does not end the loop at the end of the output)
        IFS= read -r -t 10 line && code=0 || code=$?
        if [ "$code" -eq 0 ]; then
            printf '%s\n' "$line" >>"$log"
            if [ "$every" -eq 0 ] || [ $((SECONDS - last_print)) -ge "$every" ]; then
                printf '   %s\n' "$line"
                last_print=$SECONDS
                pending=""
            else
                pending=$line
            fi
        elif [ "$code" -gt 128 ]; then
            # Ten seconds without a line: the step under way takes long.
            if [ -n "$line" ]; then
                printf '%s' "$line" >>"$log"
            fi
            if [ -n "$pending" ]; then
                printf '   %s\n' "$pending"
                pending=""
            else
                printf '   ... still running (%d s)\n' $((SECONDS - start))
            fi
            last_print=$SECONDS
        else
            if [ -n "$pending" ]; then
                printf '   %s\n' "$pending"
            fi
            break
        fi
    done
    local status
    status=$(cat "$status_file")
    if [ "$status" != 0 ] && [ "$every" -ne 0 ]; then
        echo "   --- the last lines of its output:"
        tail -n 60 "$log" | sed 's/^/   /'
    fi
    rm -f "$log" "$status_file"
    return "$status"
}
