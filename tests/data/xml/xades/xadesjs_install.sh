# Sourced by the xadesjs scripts: installs the npm package xadesjs into the
# git-ignored .cache/ folder of the source tree on first use (idempotent)
# and changes into it. Source it once by hand (bash -ec 'source FILE') to
# enable the xadesjs checks of the suite, which never install it themselves.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
dest="$root/.cache/xadesjs"
version=2.6.8
if [ ! -f "$dest/.complete-$version" ]; then
  mkdir -p "$dest"
  (cd "$dest" && timeout 300 npm install --silent --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=1 \
    "xadesjs@$version" "@xmldom/xmldom" >/dev/null 2>&1)
  touch "$dest/.complete-$version"
fi
cd "$dest"
