# Sourced: puts the Node that bin/toolchains.sh installed (when the system's was missing or too
# old) first on PATH, so the stack, npm and its package scripts all run on it.
_tolvane_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.state/node/bin"
if [ -x "$_tolvane_node_bin/node" ]; then
  case ":$PATH:" in
    *":$_tolvane_node_bin:"*) ;;
    *) export PATH="$_tolvane_node_bin:$PATH" ;;
  esac
fi
unset _tolvane_node_bin
