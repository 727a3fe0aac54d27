# bash completion for tarnvikctl
_tarnvikctl() {
  local cur prev cmd i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      ports | status | read | write | store | diff | trace | help) cmd=${COMP_WORDS[i]} ;;
    esac
  done
  case $prev in
    --port | -p)
      COMPREPLY=($(compgen -W "$(compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*'; compgen -G '/dev/ttyS*'; compgen -G '/dev/serial/by-id/*') tcp:// rfc2217://" -- "$cur"))
      # A device server's name goes on after its scheme: HOST:PORT.
      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace
      return ;;
    -o | --output | --units-from)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --timeout | --write-read-delay | --seconds | -s | --pulses-per-mm) return ;;
  esac
  local common="--json --quiet --timeout --write-read-delay --help"
  case $cmd in
    '') COMPREPLY=($(compgen -W "ports status read write store diff trace help --json --quiet --timeout --write-read-delay --help --version" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "ports status read write store diff trace" -- "$cur")) ;;
    ports) COMPREPLY=($(compgen -W "--find $common" -- "$cur")) ;;
    status) COMPREPLY=($(compgen -W "--port --shared --pulses-per-mm --units-from $common" -- "$cur")) ;;
    store) COMPREPLY=($(compgen -W "--port --shared $common" -- "$cur")) ;;
    read) COMPREPLY=($(compgen -W "--port --shared -o --pulses-per-mm --units-from $common" -- "$cur")) ;;
    trace) COMPREPLY=($(compgen -W "--port --shared --seconds -o $common" -- "$cur")) ;;
    write | diff)
      if [[ $cur == -* ]]; then
        local extra=""
        [[ $cmd == write ]] && extra="--verify --store"
        COMPREPLY=($(compgen -W "--port --shared $extra $common" -- "$cur"))
      else
        compopt -o filenames
        COMPREPLY=($(compgen -f -X '!*.kvx' -- "$cur") $(compgen -d -- "$cur"))
      fi ;;
  esac
}
complete -F _tarnvikctl tarnvikctl
