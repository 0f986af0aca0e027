# Sourced by the build scripts: the project root, ccache sharing and job count.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_COMPILERCHECK=content
# The test programs' precompiled headers: ccache reuses them, and what was
# compiled with them, only when it may ignore their defines and build time.
export CCACHE_SLOPPINESS=pch_defines,time_macros
JOBS="${JOBS:-$(nproc)}"
