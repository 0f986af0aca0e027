# Sourced by the build scripts: the project root, ccache sharing and job count.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_COMPILERCHECK=content
JOBS="${JOBS:-$(nproc)}"
