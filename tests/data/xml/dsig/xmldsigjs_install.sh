# Sourced by the xmldsigjs scripts: installs the npm package xmldsigjs into
# the git-ignored .cache/ folder of the source tree on first use
# (idempotent) and changes into it.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
dest="$root/.cache/xmldsigjs"
version=2.8.8
if [ ! -f "$dest/.complete-$version" ]; then
  mkdir -p "$dest"
  (cd "$dest" && timeout 300 npm install --silent --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=1 \
    "xmldsigjs@$version" "@xmldom/xmldom" >/dev/null 2>&1)
  touch "$dest/.complete-$version"
fi
cd "$dest"
